// Start errors: what the application shows when a start cannot go on, in the error view.
#pragma once
#include "errorview/error_view.h"

namespace znclient {

// {first}\r\n\r\n{second} in the error view, modally.
void show_start_error(unsigned first_id, unsigned second_id);

}  // namespace znclient
