#pragma once

#include <clocale>

namespace wv {

// Numbers in the notation every file, server and protocol of the program writes: a point
// before the fraction. The C library reads and writes numbers in the locale of LC_NUMERIC,
// which Qt takes from the environment when the application object is made; in a German,
// French or Russian session strtod stops at the point of "41.25" and reads 41.

// strtod as the "C" locale reads, whatever locale the process runs in: blanks, sign,
// hexadecimal, "inf" and "nan" as strtod takes them, and `end` set as strtod sets it.
double decimalFromText(const char* text, char** end = nullptr);

// While it lives, the calling thread reads and writes numbers as the "C" locale does; for a
// library that reads them with the C library's functions. Other threads are left as they are.
class CNumbersOnThisThread {
  public:
    CNumbersOnThisThread();
    ~CNumbersOnThisThread();
    CNumbersOnThisThread(const CNumbersOnThisThread&) = delete;
    CNumbersOnThisThread& operator=(const CNumbersOnThisThread&) = delete;

  private:
    locale_t previous_;
};

}  // namespace wv
