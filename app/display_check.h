// Whether the window can be shown: a display to show it on, reachable.
#pragma once

#include <string>

namespace quillon::frm115u {

// Empty when a display is there (or a Qt platform was chosen explicitly); otherwise
// a sentence for the user saying what is missing.
std::string NoDisplayReason();

}  // namespace quillon::frm115u
