// Feeds arbitrary bytes to both entries of the notation reader: once as a text and once
// as a file opened in text mode, read value after value until a read fails. Besides the
// sanitizers' checks it holds the reader to its contract: a failed read gives the
// integer 0, an integer stays in range, and a file without carriage returns or Ctrl-Z
// gives at its first read exactly what the same bytes give as a text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "notation/reader.h"
#include "runtime/runtime.h"

using crateroo::value;
namespace notation = crateroo::notation;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

void check_result(const notation::read_result& r) {
  check(r.status == notation::READ_OK || r.status == notation::READ_END_OF_INPUT ||
            r.status == notation::READ_MALFORMED,
        "unknown status");
  if (r.status != notation::READ_OK) {
    check(r.object.is_integer() && r.object.as_integer() == 0, "a failed read gives 0");
  } else if (r.object.is_integer()) {
    check(
        r.object.as_integer() >= value::INTEGER_MIN && r.object.as_integer() <= value::INTEGER_MAX,
        "integer out of range");
  }
}

const std::string& scratch_path() {
  static const std::string path = "/tmp/notation_fuzz_" + std::to_string(::getpid()) + ".dat";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);

  notation::read_result from_text = notation::read_object_from_text(value::text(bytes));
  check_result(from_text);

  FILE* f = std::fopen(scratch_path().c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  int fn = crateroo::rt::open(scratch_path(), "r");
  check(fn >= 0, "scratch file opens");
  // Every read consumes at least one character, so this ends; the bound is a guard.
  for (size_t n = 0; n <= size + 1; ++n) {
    notation::read_result r = notation::read_object_from_file(fn);
    check_result(r);
    if (n == 0 && bytes.find('\r') == std::string::npos &&
        bytes.find('\x1A') == std::string::npos) {
      check(r.status == from_text.status, "file and text agree on the status");
      check(debug_string(r.object) == debug_string(from_text.object), "file and text agree");
    }
    if (r.status != notation::READ_OK) break;
  }
  crateroo::rt::close_file(fn);
  return 0;
}
