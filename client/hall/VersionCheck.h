// The start-up version check, the updater download and the refresh of the server and gift lists.
// No widgets here: the download window is reached through a hook, so tests drive it all directly.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/hall/HttpClient.h"
#include "protocol/UpdateSignature.h"

namespace zv {

inline constexpr const char *kUpdaterFileName = "Update.exe";  // its platform name is what lands on disk
inline constexpr const char *kVersionFileName = "Version.xml";
inline constexpr const char *kNewVersionFileName = "newVersion.xml";
inline constexpr const char *kServerListFileName = "Setting\\Server.xml";
inline constexpr const char *kGiftListFileName = "GiftImage\\GiftList.xml";
inline constexpr int64_t kListReadTimeoutMs = 3000;
inline constexpr int64_t kDownloadReadTimeoutMs = 7000;

// The updater in the program directory.
std::string UpdaterPath();

struct TUpdateOffer {
    std::string FileName = kUpdaterFileName;
    std::string UpdateURL, DownLoadURL;
    std::vector<TUpdaterPublicKey> Keys;  // trusted signers of the updater
};

// Trusted updater keys: [Update] UpdaterKey of Version.xml when it holds a valid key, else the
// built-in ones.
std::vector<TUpdaterPublicKey> TrustedUpdaterKeys(const std::string &version_file);

struct TVersionCheckHooks {
    // Shows the download window modally. Closed with OK: the signature of the updater it saved;
    // otherwise nothing.
    std::function<std::optional<std::string>(const TUpdateOffer &)> show_download_window;
    std::function<bool(const std::string &path)> start_program;  // default: StartProgram without arguments
    int64_t read_timeout_ms = kListReadTimeoutMs;
};

// True when start-up may go on: false for an outdated client, whatever the window did.
bool CheckVersion(const std::string &url_version, const TVersionCheckHooks &hooks);

enum class TUpdaterOutcome { Saved, Failed, BadSignature, Cancelled };
struct TUpdaterResult {
    TUpdaterOutcome outcome = TUpdaterOutcome::Failed;
    std::string signature;  // set when saved
    std::string message;
};

// Fetches the updater with resumption and its signature (UpdateURL + ".sig"); only an updater whose
// signature verifies is saved (executable) into the program directory, and only when not cancelled.
TUpdaterResult DownloadUpdater(const TUpdateOffer &offer, const TResumableFetch &options);

// The download window's progress text: each count in KB up to and including 1048576 bytes, else in
// MB, two decimals with thousands separators ("1,024.00KB / 3.00MB").
std::string FormatDownloadProgress(int64_t done, int64_t maximum);

// Stored (Setting/Server.xml, as received) only when at least 121 characters long; true when stored.
bool RefreshServerList(const std::string &url, int64_t read_timeout_ms = kListReadTimeoutMs);
// Stored (GiftImage/GiftList.xml) whenever the download succeeds; true when longer than 120.
bool RefreshGiftList(const std::string &url, int64_t read_timeout_ms = kListReadTimeoutMs);

}  // namespace zv
