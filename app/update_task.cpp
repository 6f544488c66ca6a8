// Placeholder until the self-update work lands: refuses clearly.
#include "app/app.h"

ov::Status App::StartAppUpdate(const std::string&) { return ov::Error("应用更新尚不可用"); }
