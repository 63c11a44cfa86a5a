// For tests: the process runs under a locale with a decimal comma, as the program does
// on such a desktop once Qt has taken the locale from the environment. The locale in
// force before comes back when the guard goes.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace crateroo::rt::testing {

inline constexpr char DECIMAL_COMMA_LOCALE[] = "de_DE.UTF-8";

class decimal_comma_locale {
 public:
  decimal_comma_locale() : previous_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, DECIMAL_COMMA_LOCALE) != nullptr;
    if (!active_) {
      ADD_FAILURE() << "the locale " << DECIMAL_COMMA_LOCALE
                    << " is missing; scripts/install-deps generates it";
      return;
    }
    // The C library itself now writes a comma, so what the test sees is the program's own.
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5") << DECIMAL_COMMA_LOCALE << " has no decimal comma";
  }
  ~decimal_comma_locale() { std::setlocale(LC_ALL, previous_.c_str()); }
  decimal_comma_locale(const decimal_comma_locale&) = delete;
  decimal_comma_locale& operator=(const decimal_comma_locale&) = delete;

  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

}  // namespace crateroo::rt::testing
