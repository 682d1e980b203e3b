// The viewer process's number format.
#include "app/shell/number_format.h"

#include <clocale>

namespace tolvane::app {

void UseCNumberFormat() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace tolvane::app
