#pragma once
// The ledger as the bound methods reach it: opened at its first use (in the
// user's data folder, ledger/ledger.h), with its settings (whether outputs
// are recorded, the user's own units for the buyer check) kept as a small
// file in the configuration directory, so a ledger set aside as damaged
// does not take them along.

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "clientlib/auth/error.h"
#include "ledger/ledger.h"

namespace app {

// What one call may carry, and the settings' bounds.
inline constexpr std::size_t kMaxLedgerSettingsBytes = 32 * 1024;
inline constexpr std::size_t kMaxOwnUnits = 50;

class LedgerAccess {
public:
    // `path` empty: the default place (ledger::defaultLedgerPath), read at
    // first use. `settingsDir`: the folder of ledger_settings.json.
    LedgerAccess(std::string path, std::string settingsDir)
        : path_(std::move(path)), settingsDir_(std::move(settingsDir)) {}

    // The open ledger; opened (and checked) on the first call.
    ov::Result<ledger::Ledger*> get();
    // The notice of a damaged ledger set aside at open, given once.
    std::string takeNotice();

    // { recording, told, allowPersonal, units: [{ name, taxId }] }, the
    // defaults where nothing is kept or the file is damaged.
    nlohmann::ordered_json loadSettings() const;
    ov::Status saveSettings(const nlohmann::ordered_json& settings) const;
    bool recording() const;

private:
    std::mutex mutex_;
    std::string path_;
    std::string settingsDir_;
    std::unique_ptr<ledger::Ledger> ledger_;
    std::string notice_;
};

// The settings object checked and reduced to its known fields; an error
// names the first field that is wrong.
ov::Result<nlohmann::ordered_json> checkedLedgerSettings(const nlohmann::ordered_json& settings);

}  // namespace app
