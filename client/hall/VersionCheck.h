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

// The downloaded updater: the user's cache folder (the program directory is only read).
std::string UpdaterPath();

struct TUpdateOffer {
    std::string FileName = kUpdaterFileName;
    std::string UpdateURL, DownLoadURL;
    std::vector<TUpdaterPublicKey> Keys;  // trusted signers of the updater
};

// Trusted signers of the deployment's files: the built-in keys and the keys that [Update] UpdaterKey
// of the installed Version.xml lists with a built-in key's endorsement.
std::vector<TUpdaterPublicKey> TrustedUpdaterKeys(const std::string &version_file);
std::vector<TUpdaterPublicKey> DeploymentKeys();  // of the program directory's Version.xml

struct TVersionCheckHooks {
    // Shows the download window modally. Closed with OK: the signature of the updater it saved;
    // otherwise nothing.
    std::function<std::optional<std::string>(const TUpdateOffer &)> show_download_window;
    // Starts the updater from the file it was verified from (fd); default: StartProgramFromFile.
    std::function<bool(int fd, const std::string &path)> start_program;
    int64_t read_timeout_ms = kListReadTimeoutMs;
};

// True when start-up may go on: false for an outdated client, whatever the window did. Only a version
// file whose signature (address + ".sig") verifies counts, and never one older than the newest seen.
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

// The server list in use: the last downloaded copy (user data folder) while its signature verifies,
// else the one installed with the program.
std::string ServerListPath();
// Stored (Setting/Server.xml as received, and its signature) only when at least 121 characters long
// and signed by a trusted key; otherwise the last good copy stays. True when stored.
bool RefreshServerList(const std::string &url, int64_t read_timeout_ms = kListReadTimeoutMs);
// Stored (GiftImage/GiftList.xml of the user data folder) only when it reads as a gift list with at
// least one gift, so a cut-short answer never replaces the saved one; true when stored and longer than 120.
bool RefreshGiftList(const std::string &url, int64_t read_timeout_ms = kListReadTimeoutMs);

}  // namespace zv
