// Placeholder until the endpoints land: refuses clearly.
#include "app/app.h"

ov::Result<auth::UpdateCheckResult> App::CheckAppUpdate() { return ov::Error("检查更新尚不可用"); }
ov::Status App::SubmitWish(const std::string&, const std::string&) { return ov::Error("提交心愿尚不可用"); }
