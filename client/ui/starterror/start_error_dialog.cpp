/*
 * Loads two strings by id, joins them with a blank line between and shows them in the error view.
 */
#include "starterror/start_error_dialog.h"

#include "app/language.h"
#include "string_ids.h"

namespace znclient {

void show_start_error(unsigned first_id, unsigned second_id) {
  CDlgErrorView view(load_text(IDS_DLGERROR_VIEW),
                     load_text(first_id) + L"\r\n\r\n" + load_text(second_id));
  view.Show();
}

}  // namespace znclient
