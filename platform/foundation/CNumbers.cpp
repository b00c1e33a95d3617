#include "platform/foundation/CNumbers.h"

#include <cstdlib>

namespace wv {
namespace {

// Made once and never freed: a locale object is only read once made, by any thread.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

}  // namespace

double decimalFromText(const char* text, char** end) { return strtod_l(text, end, cLocale()); }

CNumbersOnThisThread::CNumbersOnThisThread() : previous_(uselocale(cLocale())) {}

CNumbersOnThisThread::~CNumbersOnThisThread() { uselocale(previous_); }

}  // namespace wv
