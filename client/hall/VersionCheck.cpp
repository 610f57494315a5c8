/*
 * Checks at start-up whether a newer client is published, and keeps the server and gift lists
 * fresh. A version file, server list or updater counts only when its detached signature (the
 * address plus the suffix) verifies against the trusted keys. CheckVersion reads the installed
 * version file, downloads and verifies the published one, and refuses one older than the newest
 * already recorded. When the client is outdated, it hands an offer to the download window hook;
 * that window is expected to call DownloadUpdater and return the signature it saved. The updater
 * then runs only if the bytes read back from its open file still verify.
 */
#include "client/hall/VersionCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace zv {
namespace {

// Plain fetch: any failure, including a non-ok status, yields nothing, so callers never see a
// partial or error body.
std::optional<std::string> Download(const std::string &url, int64_t read_timeout_ms) {
    THttpRequest rq;
    rq.url = url;
    rq.read_timeout_ms = read_timeout_ms;
    rq.total_timeout_ms = 60 * 1000;
    rq.max_bytes = 4u << 20;  // version file and lists are small
    THttpResponse r = HttpGet(rq);
    if (!r.ok()) return std::nullopt;
    return std::move(r.body);
}

// A signed file and its signature (address + ".sig"); nothing when either is missing or they do not
// verify with keys.
std::optional<std::string> DownloadSigned(const std::string &url, int64_t read_timeout_ms,
                                          const std::vector<TUpdaterPublicKey> &keys,
                                          std::string *signature) {
    // Both downloads must succeed and verify. The signature is handed out only after verification,
    // so a caller never stores an unverified one.
    auto text = Download(url, read_timeout_ms);
    if (!text) return std::nullopt;
    auto sig = Download(url + kSignatureSuffix, read_timeout_ms);
    if (!sig || !VerifyUpdater(*text, *sig, keys)) return std::nullopt;
    if (signature) *signature = std::move(*sig);
    return text;
}

// Holds the highest published version ever accepted, which is kept in the user data folder so it
// outlives a reinstall of the program directory.
constexpr const char *kSeenFileName = "Setting\\Seen.ini";

// Reads to end of file in 16 KiB chunks and retries reads interrupted by a signal. Any other read
// error discards everything read so far.
std::optional<std::string> ReadFromFd(int fd) {
    std::string data;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        data.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

std::string UpdaterPath() { return UserPath(UserFolder::Cache, PlatformFileName(kUpdaterFileName)); }

// The keys come from the named file's [Update] UpdaterKey, so the installed file decides which
// signers count.
std::vector<TUpdaterPublicKey> TrustedUpdaterKeys(const std::string &version_file) {
    return TrustedKeys(IniFile(version_file).ReadString("Update", "UpdaterKey"));
}

std::vector<TUpdaterPublicKey> DeploymentKeys() { return TrustedUpdaterKeys(ProgramPath(kVersionFileName)); }

// The result stays true on every failure path, including any exception caught below. Only a
// verified, newer published version turns it false.
bool CheckVersion(const std::string &url_version, const TVersionCheckHooks &hooks) {
    bool result = true;
    try {
        const IniFile local(ProgramPath(kVersionFileName));
        std::string url = local.ReadString("Update", "VersionUrl");
        // An empty or whitespace-only VersionUrl falls back to the address the caller passed.
        if (url.find_first_not_of(" \t") == std::string::npos) url = url_version;
        const int64_t installed = local.ReadInteger("Version", "Version", 0);

        const std::vector<TUpdaterPublicKey> keys = TrustedUpdaterKeys(local.path());
        // an unsigned or forged version file changes nothing: the client goes on as it is
        const auto text = DownloadSigned(url, hooks.read_timeout_ms, keys, nullptr);
        if (!text) return true;
        const std::string published_path = UserPath(UserFolder::Cache, kNewVersionFileName);
        // The verified text is parsed through a cache file. If it cannot be written, start-up
        // simply goes on.
        if (!WriteFileAtomic(published_path, *text)) return true;

        const IniFile published(published_path);
        const int64_t published_version = published.ReadInteger("Version", "Version", 0);
        // a replayed older version file (and its older updater) is refused
        IniFile seen(UserPath(UserFolder::Data, kSeenFileName));
        // Anti-replay example: with 12 recorded, a published 11 is ignored and a published 13 is
        // recorded. An installed 13 against a published 13 then returns true.
        const int64_t newest_seen = seen.ReadInteger("Version", "Published", 0);
        if (published_version < newest_seen) return true;
        if (published_version > newest_seen) seen.WriteInteger("Version", "Published", published_version);
        if (installed >= published_version) return true;
        // Set before the window opens, so the client stops whether or not the user downloads
        // anything.
        result = false;
        TUpdateOffer offer;
        offer.UpdateURL = published.ReadString("Version", "UpdateURL");
        offer.DownLoadURL = published.ReadString("Version", "DownLoadURL");
        offer.Keys = keys;
        const auto signature = hooks.show_download_window ? hooks.show_download_window(offer) : std::nullopt;

        // verified from the open file and started from it: a file swapped in meanwhile never runs
        const std::string updater = UpdaterPath();
        if (signature) {
            // O_NOFOLLOW refuses a symbolic link at the updater path. The same descriptor is both
            // verified and passed on to be started.
            const int fd = ::open(updater.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                const auto bytes = ReadFromFd(fd);
                if (bytes && VerifyUpdater(*bytes, *signature, offer.Keys)) {
                    if (hooks.start_program)
                        hooks.start_program(fd, updater);
                    else
                        StartProgramFromFile(fd, updater, {});
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ::close(fd);
            }
        }
    } catch (...) {
    }
    return result;
}

TUpdaterResult DownloadUpdater(const TUpdateOffer &offer, const TResumableFetch &options) {
    TUpdaterResult out;
    // Cancellation is checked after each network step, so a cancel reports Cancelled even when the
    // fetch itself returned a response.
    const auto cancelled = [&] { return options.cancel && options.cancel->load(); };
    THttpResponse file = FetchWithResumption(offer.UpdateURL, options);
    if (cancelled()) {
        out.outcome = TUpdaterOutcome::Cancelled;
        return out;
    }
    if (!file.ok()) {
        out.message = file.message;
        return out;
    }
    THttpRequest rq;
    rq.url = offer.UpdateURL + kSignatureSuffix;
    rq.read_timeout_ms = options.read_timeout_ms;
    rq.total_timeout_ms = 60 * 1000;
    // The signature is small, so a larger answer is not accepted.
    rq.max_bytes = 1024;
    rq.cancel = options.cancel;
    THttpResponse sig = HttpGet(rq);
    if (cancelled()) {
        out.outcome = TUpdaterOutcome::Cancelled;
        return out;
    }
    if (!sig.ok() || !VerifyUpdater(file.body, sig.body, offer.Keys)) {
        out.outcome = TUpdaterOutcome::BadSignature;
        out.message = sig.ok() ? "signature does not verify" : "no signature: " + sig.message;
        return out;
    }
    const std::string path = UserPath(UserFolder::Cache, PlatformFileName(offer.FileName));
    // The file is written private and then made owner-executable. A failure in either step leaves
    // the outcome Failed with a message.
    if (!WriteFileAtomic(path, file.body, FileAccess::Private) || ::chmod(path.c_str(), 0700) != 0) {
        out.message = "cannot save " + path;
        return out;
    }
    out.outcome = TUpdaterOutcome::Saved;
    out.signature = sig.body;
    return out;
}

// Example: 1536 bytes is under the limit, so it is shown in KB; the hundredths are 1*100 +
// (512*100+512)/1024 = 150, giving "1.50KB". Negative counts clamp to 0.
std::string FormatDownloadProgress(int64_t done, int64_t maximum) {
    const auto format = [](int64_t bytes) {
        const bool kb = bytes <= 1048576;
        const uint64_t unit = kb ? 1024 : 1048576;
        const uint64_t b = uint64_t(std::max<int64_t>(0, bytes));
        const uint64_t hundredths = b / unit * 100 + (b % unit * 100 + unit / 2) / unit;  // rounded
        std::string whole = std::to_string(hundredths / 100);
        // Inserts separators from the right: "1234567" becomes "1234,567" and then "1,234,567".
        for (int i = int(whole.size()) - 3; i > 0; i -= 3) whole.insert(size_t(i), ",");
        const unsigned cents = unsigned(hundredths % 100);
        return whole + "." + char('0' + cents / 10) + char('0' + cents % 10) + (kb ? "KB" : "MB");
    };
    return format(done) + " / " + format(maximum);
}

// The downloaded list is re-verified on each call with the deployment's keys. A missing file,
// missing signature or mismatch selects the installed list.
std::string ServerListPath() {
    const std::string downloaded = UserPath(UserFolder::Data, kServerListFileName);
    const auto text = ReadWholeFile(downloaded);
    const auto sig = ReadWholeFile(downloaded + kSignatureSuffix);
    if (text && sig && VerifyUpdater(*text, *sig, DeploymentKeys())) return downloaded;
    return ProgramPath(kServerListFileName);
}

bool RefreshServerList(const std::string &url, int64_t read_timeout_ms) {
    std::string signature;
    const auto text = DownloadSigned(url, read_timeout_ms, DeploymentKeys(), &signature);
    // An answer shorter than 121 characters is rejected, even when it is signed.
    if (!text || text->size() < 121) return false;
    const std::string path = UserPath(UserFolder::Data, kServerListFileName);
    // the signature first: a list never stands beside the signature of another
    ::unlink(path.c_str());
    return WriteFileAtomic(path + kSignatureSuffix, signature) && WriteFileAtomic(path, *text);
}

// The gift list is not signature-checked. The only tests are that it parses as XML and that the
// root has a child carrying a GiftID attribute.
bool RefreshGiftList(const std::string &url, int64_t read_timeout_ms) {
    const auto text = Download(url, read_timeout_ms);
    if (!text) return false;
    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size())) return false;
    if (!doc.document_element().find_child([](const pugi::xml_node &n) { return n.attribute("GiftID"); }))
        return false;
    return WriteFileAtomic(UserPath(UserFolder::Data, kGiftListFileName), *text) && text->size() > 120;
}

}  // namespace zv
