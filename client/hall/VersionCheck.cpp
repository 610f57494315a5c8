#include "client/hall/VersionCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace zv {
namespace {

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

}  // namespace

std::string UpdaterPath() { return ProgramPath(kUpdaterFileName); }

std::vector<TUpdaterPublicKey> TrustedUpdaterKeys(const std::string &version_file) {
    auto keys = ParseUpdaterKeys(IniFile(version_file).ReadString("Update", "UpdaterKey"));
    return keys.empty() ? BuiltInUpdaterKeys() : keys;
}

bool CheckVersion(const std::string &url_version, const TVersionCheckHooks &hooks) {
    bool result = true;
    try {
        const IniFile local(ProgramPath(kVersionFileName));
        std::string url = local.ReadString("Update", "VersionUrl");
        if (url.find_first_not_of(" \t") == std::string::npos) url = url_version;
        const int64_t installed = local.ReadInteger("Version", "Version", 0);

        const auto text = Download(url, hooks.read_timeout_ms);
        if (!text) return true;
        const std::string published_path = ProgramPath(kNewVersionFileName);
        if (!WriteFileAtomic(published_path, *text)) return true;

        const IniFile published(published_path);
        if (installed >= published.ReadInteger("Version", "Version", 0)) return true;
        result = false;
        TUpdateOffer offer;
        offer.UpdateURL = published.ReadString("Version", "UpdateURL");
        offer.DownLoadURL = published.ReadString("Version", "DownLoadURL");
        offer.Keys = TrustedUpdaterKeys(local.path());
        const auto signature = hooks.show_download_window ? hooks.show_download_window(offer) : std::nullopt;

        // checked again right before it runs: whatever lies in the folder now must be what was verified
        const std::string updater = UpdaterPath();
        if (signature && FileExists(updater)) {
            const auto bytes = ReadWholeFile(updater);
            if (bytes && VerifyUpdater(*bytes, *signature, offer.Keys)) {
                if (hooks.start_program)
                    hooks.start_program(updater);
                else
                    StartProgram(updater, {});
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    } catch (...) {
    }
    return result;
}

TUpdaterResult DownloadUpdater(const TUpdateOffer &offer, const TResumableFetch &options) {
    TUpdaterResult out;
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
    const std::string path = ProgramPath(offer.FileName);
    if (!WriteFileAtomic(path, file.body) || ::chmod(path.c_str(), 0755) != 0) {
        out.message = "cannot save " + path;
        return out;
    }
    out.outcome = TUpdaterOutcome::Saved;
    out.signature = sig.body;
    return out;
}

std::string FormatDownloadProgress(int64_t done, int64_t maximum) {
    const auto format = [](int64_t bytes) {
        const bool kb = bytes <= 1048576;
        const uint64_t unit = kb ? 1024 : 1048576;
        const uint64_t b = uint64_t(std::max<int64_t>(0, bytes));
        const uint64_t hundredths = b / unit * 100 + (b % unit * 100 + unit / 2) / unit;  // rounded
        std::string whole = std::to_string(hundredths / 100);
        for (int i = int(whole.size()) - 3; i > 0; i -= 3) whole.insert(size_t(i), ",");
        const unsigned cents = unsigned(hundredths % 100);
        return whole + "." + char('0' + cents / 10) + char('0' + cents % 10) + (kb ? "KB" : "MB");
    };
    return format(done) + " / " + format(maximum);
}

bool RefreshServerList(const std::string &url, int64_t read_timeout_ms) {
    const auto text = Download(url, read_timeout_ms);
    if (!text || text->size() < 121) return false;
    return WriteFileAtomic(ProgramPath(kServerListFileName), *text);
}

bool RefreshGiftList(const std::string &url, int64_t read_timeout_ms) {
    const auto text = Download(url, read_timeout_ms);
    if (!text) return false;
    WriteFileAtomic(ProgramPath(kGiftListFileName), *text);
    return text->size() > 120;
}

}  // namespace zv
