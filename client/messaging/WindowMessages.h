// Numbers of the window messages the windows and the hall client exchange, listed once.
#pragma once

#include <cstdint>

namespace zv::wm {

inline constexpr uint32_t kOptionsProfileResult = 1124;  // options window: profile answer
inline constexpr uint32_t kRoomAnswered = 1327;          // main window: room server answered the probe
inline constexpr uint32_t kRoomNotOpen = 1328;           // main window: the room has no server
inline constexpr uint32_t kRefreshUserPanel = 1329;      // main window
inline constexpr uint32_t kOnlineCount = 1330;           // main window
inline constexpr uint32_t kCloseRoom = 1331;             // main window: lParam room
inline constexpr uint32_t kAddFavourite = 1332;          // main window: wParam room
inline constexpr uint32_t kStartHeartbeat = 1335;        // main window
inline constexpr uint32_t kLineAnswer = 1337;            // login window
inline constexpr uint32_t kSafeBoxOpened = 1538;         // safe-box window
inline constexpr uint32_t kSafeBoxTransferred = 1539;    // safe-box window
inline constexpr uint32_t kSafeBoxError = 1540;          // safe-box window
inline constexpr uint32_t kShowSystemMessage = 2027;     // main window: wParam 1 popup text, 0 notice
inline constexpr uint32_t kRelocateRoom = 2051;          // main window: lParam room
inline constexpr uint32_t kTransportDelivery = 4821;     // transport library's window delivery

}  // namespace zv::wm
