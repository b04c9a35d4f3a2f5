// The help record of every menu item and the four warning screens.
#pragma once

#include <string_view>

#include "common/menu.h"
#include "common/window.h"

namespace qmx::repair {

// The help record with this title ("[ HELP WARNINGS ]"), or null.
const common::HelpRecord* FindHelp(std::string_view title);

// The warning screens of the warning menu: the window opens, the text is
// printed, a key closes it.
void ShowUsageWarning(common::Tui& tui);
void ShowIncompatibilities(common::Tui& tui);
void ShowRecommendations(common::Tui& tui);
void ShowDefinitions(common::Tui& tui);

}  // namespace qmx::repair
