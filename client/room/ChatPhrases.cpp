/*
 * Reads and writes the chat input's phrase files. Paths are built from the Setting folder, lists
 * are loaded through LoadLines, and each write goes through SaveLines, which converts every entry
 * to GBK, ends each line with CR LF and writes the file atomically.
 */
#include "client/room/ChatPhrases.h"

#include <algorithm>

#include "client/foundation/DataFiles.h"
#include "platform/Files.h"
#include "platform/Gbk.h"

namespace zv {

namespace {
// Adds the slash only when it is missing; an empty dir stays empty, so the file name alone becomes
// a relative path.
std::string Folder(const std::string &dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }

bool SaveLines(const std::string &path, const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &l : lines) {
        std::string one = l;
        // CR and LF inside an entry become blanks, so one entry can never split into several
        // lines.
        std::replace(one.begin(), one.end(), '\r', ' ');
        std::replace(one.begin(), one.end(), '\n', ' ');
        out += ToGbk(one);
        out += "\r\n";
    }
    return WriteFileAtomic(path, out);
}
}  // namespace

// The id is formatted from a number, so nothing a peer sends can steer the path.
std::string AutoReplyListPath(const std::string &setting_dir, uint32_t user_id) {
    return Folder(setting_dir) + "AutoReply" + std::to_string(user_id) + ".58";
}

std::string HotSayPath(const std::string &setting_dir) { return Folder(setting_dir) + "HotSay.58"; }

std::vector<std::string> LoadPhraseList(const std::string &path) { return LoadLines(path); }

std::string CleanReplyText(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '<', '(');
    std::replace(s.begin(), s.end(), '>', ')');
    return s;
}

TAutoReply AcceptAutoReply(const std::string &list_path, bool enabled, std::string_view text) {
    // An empty text after cleaning turns the reply off and leaves the file untouched. A text
    // already in the list changes nothing, and a new text goes first: list b, c with text a is
    // saved as a, b, c.
    TAutoReply r{enabled, CleanReplyText(text)};
    if (r.Text.empty()) {
        r.Enabled = false;
        return r;
    }
    auto list = LoadPhraseList(list_path);
    if (std::find(list.begin(), list.end(), r.Text) == list.end()) {
        list.insert(list.begin(), r.Text);
        SaveLines(list_path, list);
    }
    return r;
}

bool HasEmptyPhrase(const std::vector<std::string> &phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [](const std::string &p) { return p.empty(); });
}

bool SaveHotSay(const std::string &path, const std::vector<std::string> &phrases) {
    // The empty check runs first, so a list with an empty entry never reaches SaveLines.
    return !HasEmptyPhrase(phrases) && SaveLines(path, phrases);
}

}  // namespace zv
