// The page's layout settings, kept in the tool's own directory of the user's
// configuration directory (beside the device state file).
#include "app/app.h"
#include "app/sheet_settings.h"
#include "clientlib/auth/local_files.h"

namespace {

std::string settingsDir() { return auth::appConfigDir(auth::defaultClientConfig()); }

}  // namespace

ov::Result<shell::Json> App::LoadSheetSettings() const { return app::loadSheetSettings(settingsDir()); }

ov::Status App::SaveSheetSettings(const shell::Json& settings) const {
    return app::saveSheetSettings(settingsDir(), settings);
}
