// The chat input's phrase files: the automatic-reply texts of a member (Setting/AutoReply<id>.58) and
// the quick phrases (Setting/HotSay.58). Both are GBK text files with one entry a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// setting_dir: the Setting/ folder (with or without the trailing slash)
std::string AutoReplyListPath(const std::string &setting_dir, uint32_t user_id);
std::string HotSayPath(const std::string &setting_dir);

// The entries of a phrase file; empty when it is missing.
std::vector<std::string> LoadPhraseList(const std::string &path);

struct TAutoReply {
    bool Enabled = false;
    std::string Text;
};

// The reply goes out as chat HTML, so angle brackets become parentheses.
std::string CleanReplyText(std::string_view text);

// OK of the automatic-reply dialog: the cleaned text, enabled only when there is one; a text not yet in
// the list file is put on top of it and the file is saved.
TAutoReply AcceptAutoReply(const std::string &list_path, bool enabled, std::string_view text);

// Writes the quick phrases; refused (nothing written) when one of them is empty. A line break inside
// a phrase becomes a blank, as the file keeps one phrase a line.
bool HasEmptyPhrase(const std::vector<std::string> &phrases);
bool SaveHotSay(const std::string &path, const std::vector<std::string> &phrases);

}  // namespace zv
