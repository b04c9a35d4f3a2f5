// The help record of every menu item and the four warning screens.
#pragma once

#include <string_view>

#include "repair/menu.h"
#include "repair/window.h"

namespace qmx::repair {

// The help record with this title ("[ HELP WARNINGS ]"), or null.
const HelpRecord* FindHelp(std::string_view title);

// The warning screens of the warning menu: the window opens, the text is
// printed, a key closes it.
void ShowUsageWarning(Tui& tui);
void ShowIncompatibilities(Tui& tui);
void ShowRecommendations(Tui& tui);
void ShowDefinitions(Tui& tui);

}  // namespace qmx::repair
