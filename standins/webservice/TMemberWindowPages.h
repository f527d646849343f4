#pragma once

#include <string>

namespace quorvan::standin {

// The member site's pages for the seat's page windows: the lucky wheel ("LuckyWheel_index"), the
// letters ("Letter_index"), the luck help ("LuckInfo_index") and the post-log-in pop-up
// ("LoginFrom_index"). Each shows a small page with a link for every command its window takes
// and reports itself loaded when it has loaded; go(url) lets a test navigate it to any address.
// The pop-up reports popupReport (JSON). Empty for any other name.
std::string MemberWindowPage(const std::string& name, const std::string& popupReport);

}  // namespace quorvan::standin
