#pragma once

#include <string>

namespace quorvan::standin {

// The member site's pages: those of the seat's page windows (the lucky wheel "LuckyWheel_index",
// the letters "Letter_index", the luck help "LuckInfo_index", the post-log-in pop-up
// "LoginFrom_index"), the link page "Hkcu", and those the main window opens in its page area
// (the user centre "User_index" and its user pages, "Message_index", "SecKill_index",
// "Score_index", "Task_index", "Quiz_index", "Passthrough_index", "Games_index", and the online
// music page "Music_index"). Each shows a small page with links for commands its window takes and
// reports itself loaded, with that page's word, when it has loaded; go(url) lets a test navigate
// it to any address. The pop-up reports popupReport (JSON). Empty for any other name.
std::string MemberWindowPage(const std::string& name, const std::string& popupReport);

}  // namespace quorvan::standin
