#pragma once

#include <string>

namespace quorvan::webapi {

// The web service's update folder for one of its addresses: the address's scheme, host and port
// followed by "/update/" (path and query dropped). Empty when the text is no address with a host.
std::string UpdateFolderOf(const std::string& webUrl);

}  // namespace quorvan::webapi
