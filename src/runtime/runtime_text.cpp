// Formatted text and the printed notation of values.
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/runtime.h"

namespace crateroo::rt {

namespace {

struct conversion_request {
  std::string flags;
  int width = -1;
  int precision = -1;
  char conversion = 0;
};

std::string c_format(const conversion_request& cv, const char* length, char conversion) {
  std::string f = "%" + cv.flags;
  if (cv.width >= 0) f += std::to_string(cv.width);
  if (cv.precision >= 0) f += "." + std::to_string(cv.precision);
  return f + length + conversion;
}

// Numbers are written the same under every locale: a desktop with a decimal comma must
// not put "0,6875" into texts and the paycheck log. The C library's numeric conventions
// are switched to those of "C" for this thread alone, while one number is written.
class c_numbers {
 public:
  c_numbers() : previous_(::uselocale(c_locale())) {}
  ~c_numbers() { ::uselocale(previous_); }
  c_numbers(const c_numbers&) = delete;
  c_numbers& operator=(const c_numbers&) = delete;

 private:
  static locale_t c_locale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
  }
  locale_t previous_;
};

template <typename T>
std::string format_one(const std::string& format, T x) {
  const c_numbers in_c;
  int n = std::snprintf(nullptr, 0, format.c_str(), x);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, format.c_str(), x);
  return out;
}

// Pads a finished piece of text to the field width, left or right.
std::string pad(std::string text, const conversion_request& cv) {
  if (cv.width < 0 || static_cast<int>(text.size()) >= cv.width) return text;
  std::string fill(cv.width - text.size(), ' ');
  return cv.flags.find('-') != std::string::npos ? text + fill : fill + text;
}

// A number cut toward zero for the conversions that need a whole one. Values that
// have no whole form (NaN, infinities, beyond the 64-bit range) are pinned instead of
// cast, which would be undefined.
long long cut_to_whole(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.0e18) return 9000000000000000000LL;
  if (x <= -9.0e18) return -9000000000000000000LL;
  return static_cast<long long>(std::trunc(x));
}

std::string convert(const conversion_request& cv, const value& arg) {
  switch (cv.conversion) {
    case 'd':
    case 'i': {
      if (!arg.is_number()) return "";
      double whole = std::trunc(arg.as_number());
      if (std::fabs(whole) < 9.0e18) {
        return format_one(c_format(cv, "ll", 'd'), static_cast<long long>(whole));
      }
      conversion_request as_real = cv;
      as_real.precision = 0;
      return format_one(c_format(as_real, "", 'f'), whole);
    }
    case 'x':
    case 'X':
    case 'o': {
      if (!arg.is_number()) return "";
      return format_one(c_format(cv, "ll", cv.conversion), cut_to_whole(arg.as_number()));
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      if (!arg.is_number()) return "";
      return format_one(c_format(cv, "", cv.conversion), arg.as_number());
    case 'c':
      if (!arg.is_number()) return "";
      return pad(std::string(1, static_cast<char>(cut_to_whole(arg.as_number()))), cv);
    case 's': {
      std::string text = arg.is_list()
                             ? arg.to_bytes()
                             : std::string(1, static_cast<char>(cut_to_whole(arg.as_number())));
      if (cv.precision >= 0 && static_cast<int>(text.size()) > cv.precision) {
        text.resize(cv.precision);
      }
      return pad(std::move(text), cv);
    }
  }
  return "";
}

}  // namespace

std::string sprintf(std::string_view format, const value& values) {
  std::string out;
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i < format.size() && format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    conversion_request cv;
    while (i < format.size() && std::string_view("-+ 0#").find(format[i]) != std::string::npos) {
      cv.flags.push_back(format[i++]);
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      cv.width = (cv.width < 0 ? 0 : cv.width * 10) + (format[i++] - '0');
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      cv.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        cv.precision = cv.precision * 10 + (format[i++] - '0');
      }
    }
    if (i >= format.size()) break;
    cv.conversion = format[i++];
    if (std::string_view("dixXoeEfgGcs").find(cv.conversion) == std::string::npos) continue;
    if (values.is_list()) {
      if (next_arg < values.size()) out += convert(cv, values[next_arg]);
      ++next_arg;
    } else {
      out += convert(cv, values);
    }
  }
  return out;
}

std::string print_object(const value& v) {
  if (v.is_integer()) return std::to_string(v.as_integer());
  if (v.is_real()) return format_one(std::string("%.10g"), v.as_real());
  std::string out = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    out += print_object(v[i]);
  }
  out.push_back('}');
  return out;
}

void print_object(int file_number, const value& v) { write_to_file(file_number, print_object(v)); }

}  // namespace crateroo::rt
