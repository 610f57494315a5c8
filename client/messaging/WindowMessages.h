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
inline constexpr uint32_t kOpenOptions = 1333;           // main window: a room asks for the options window
inline constexpr uint32_t kShowUserInfo = 1534;        // main window: wParam user, open the user information
inline constexpr uint32_t kRoomPasswordHash = 1535;    // main window: wParam room, take its hash
inline constexpr uint32_t kStartHeartbeat = 1335;      // main window
inline constexpr uint32_t kLineAnswer = 1337;          // login window
inline constexpr uint32_t kSafeBoxOpened = 1538;       // safe-box window
inline constexpr uint32_t kSafeBoxTransferred = 1539;  // safe-box window
inline constexpr uint32_t kSafeBoxError = 1540;        // safe-box window
inline constexpr uint32_t kShowSystemMessage = 2027;   // main window: wParam 1 popup text, 0 notice
inline constexpr uint32_t kRelocateRoom = 2051;        // main window: lParam room
inline constexpr uint32_t kTransportDelivery = 4821;   // transport library's window delivery

// room window and its hall (the room session's messages)
inline constexpr uint32_t kRoomMember = 1124;      // room window: wParam 1 lParam member, wParam 15 receivers
inline constexpr uint32_t kRoomBuildLists = 1235;  // room window: the member list is complete
inline constexpr uint32_t kRoomRemoved = 1524;     // room window: wParam reason, lParam room
inline constexpr uint32_t kRoomState = 1529;       // hall: wParam room, lParam 0 entered / 1 left or failed
inline constexpr uint32_t kRoomClose = 1334;       // room window: close
inline constexpr uint32_t kRoomTimers = 1544;  // room window: wParam timer (1 re-entry, 2 session), lParam on
inline constexpr uint32_t kRoomMemberLeft = 1545;     // room window: wParam member, lParam reason
inline constexpr uint32_t kRoomCloseReceiver = 1624;  // room window: wParam member
inline constexpr uint32_t kRoomFlash = 2030;          // room window: flash the caption (a line for the user)
inline constexpr uint32_t kRoomEntered = 2031;        // room window: caption, labels, menus after entering
inline constexpr uint32_t kRoomSortViews = 2033;      // room window
inline constexpr uint32_t kRoomBalances = 2034;       // room window: balances changed
inline constexpr uint32_t kRoomLinkQuality = 2038;    // room window: wParam round trip in ms
inline constexpr uint32_t kRoomMemberGone = 2055;     // room window: wParam member
inline constexpr uint32_t kRoomCityPage = 2029;       // room window: the castle changed, reload wbCity
inline constexpr uint32_t kRoomNameMenu = 1625;       // room window: wParam member, its menu at the cursor
inline constexpr uint32_t kRoomSelectMember = 1626;   // room window: wParam member, select its row
// kRoomMember's wParam values
inline constexpr uintptr_t kMemberShow = 1, kMemberPublish = 9, kMemberMicOrder = 14, kMemberChannels = 16,
                           kMemberOwnMic = 19, kMemberPrivateGrant = 22, kMemberMedia = 23;
inline constexpr uint32_t kRoomMicButtons = 1542;  // room window: lParam 0 shows "下麦", else the mic menu
inline constexpr uint32_t kRoomSetMic = 1525;      // room window: lParam low byte, the wanted mic state
inline constexpr uint32_t kRoomLinkReport = 1537;  // room window: send the link report
inline constexpr uint32_t kRoomMicRadio = 2053;    // room window: check the radio of the own mic state
inline constexpr uint32_t kRoomRecvGifts = 2035;   // room window: wParam user, lParam count
inline constexpr uint32_t kRoomSendGifts = 2044;   // room window: lParam count
inline constexpr uint32_t kRoomRecvDelay = 2045;   // room window: wParam user, lParam ms

}  // namespace zv::wm
