// The install arguments as the wizard's page sends them: its answers without
// the host and the password, the port still a number.
#pragma once

#include <nlohmann/json.hpp>

namespace quillark::testing {

inline const nlohmann::json kPageArgs = {{"QUILLARK_IFS", "/www/qlkapp/Quillark"},
                                         {"QUILLARK_LIBL", "QUILLARK"},
                                         {"QUILLARK_SERVER_ID", "ADMIN"},
                                         {"QUILLARK_SERVER_PORT", 7000},
                                         {"QUILLARK_CREATE_SERVER", 1},
                                         {"QUILLARK_INSTALL", 1},
                                         {"userId", "QSECOFR"}};

}  // namespace quillark::testing
