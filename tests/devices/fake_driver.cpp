// An audio codec driver that records what it is sent: the converter's message sequence. Its
// stream open can be told to refuse the query flags or every attempt; convert copies the source.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "components/AcmDriver.h"

namespace {
std::mutex g_mutex;
std::string g_log;
int g_refuse = 0;  // 1: refuse open flags 1; 2: refuse every stream open
}  // namespace

extern "C" __attribute__((visibility("default"))) void FakeDriverRefuse(int mode) {
    std::lock_guard lock(g_mutex);
    g_refuse = mode;
}

// The log since the last call, one entry per message: "<message>[:<detail>] ".
extern "C" __attribute__((visibility("default"))) void FakeDriverTakeLog(char *out, int size) {
    std::lock_guard lock(g_mutex);
    std::strncpy(out, g_log.c_str(), static_cast<size_t>(size) - 1);
    out[size - 1] = 0;
    g_log.clear();
}

extern "C" __attribute__((visibility("default"))) intptr_t DriverProc(uintptr_t id, void *, uint32_t message,
                                                                      intptr_t p1, intptr_t p2) {
    using namespace zv;
    std::lock_guard lock(g_mutex);
    std::string entry = std::to_string(message);
    intptr_t result = 1;
    auto *si = reinterpret_cast<AcmStreamInstance *>(p1);
    auto *sh = reinterpret_cast<AcmStreamHeader *>(p2);
    switch (message) {
        case kDrvOpen: result = 77; break;
        case kDrvClose: entry += ":" + std::to_string(id); break;
        case kAcmStreamOpen:
            entry += ":" + std::to_string(si->open_flags) + "/" + std::to_string(si->size) + "/" +
                     std::to_string(si->source->format_tag) + ">" + std::to_string(si->target->format_tag);
            result = g_refuse == 2 || (g_refuse == 1 && si->open_flags == kAcmOpenQuery) ? kAcmNotPossible
                                                                                         : kAcmOk;
            break;
        case kAcmStreamConvert:
            entry += ":" + std::to_string(si->open_flags) + "/" + std::to_string(sh->size) + "/" +
                     std::to_string(sh->source_length) + "/" + std::to_string(sh->target_length) + "/" +
                     std::to_string(sh->source_used) + "/" + std::to_string(sh->target_used);
            std::memcpy(sh->target, sh->source, sh->source_length);
            sh->target_used = sh->source_length / 2;
            result = sh->source[0] == 0xEE ? kAcmNotPossible : kAcmOk;  // a first byte 0xEE fails
            break;
        default: break;
    }
    g_log += entry + " ";
    return result;
}
