#pragma once
// Text from outside (a channel, an installer's build record) as it may reach
// a terminal: C0 and C1 control characters and DEL written as \u00XX, all
// else as it is.

#include <string>
#include <string_view>

namespace vesko {

std::string shown_text(std::string_view text);

// Whether shown_text would change the text.
bool holds_control_characters(std::string_view text);

}  // namespace vesko
