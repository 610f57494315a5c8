// The layouts of the chat-server and hall-server bodies, one Fields description each (Fields.h), read
// by their codecs in HallProtocol.cpp and by the tools that describe the protocol.
#pragma once

#include <string>
#include <vector>

#include "protocol/Fields.h"
#include "protocol/HallProtocol.h"
#include "protocol/Wire.h"

namespace zv::hall {

using wire::Rec;

// ---- requests

template <class Io>
void Fields(Io &io, Rec<Io, LoginRequest> &r) {
    io.U32(r.UserId);
    io.Chars(r.Account, 51);
    io.Chars(r.PasswordHash, 33);
    io.U8(r.Flag);
    io.Text(r.Mac, 12);
    io.Text(r.DiskSerial, 32);
}

template <class Io>
void Fields(Io &io, Rec<Io, LogoutRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.SessionKey);
}

template <class Io>
void Fields(Io &io, Rec<Io, UserInfoRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.TargetId);
    io.U32(r.SessionKey);
    // Four zero bytes when writing, skipped when reading; with them the body is 4 type + 3 × 4 + 4
    // = 20 bytes, the size the message table gives this request.
    io.Pad(4);
}

template <class Io>
void Fields(Io &io, Rec<Io, ProfileRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.SessionKey);
    // The u16 length comes before the text and counts the same GBK bytes Tail writes, both cut at
    // the same limit; 14 is the fixed part: 4 type + 4 + 4 + 2 length.
    io.TailLength16(r.Text, kMaxBody - 14);
    io.Tail(r.Text, kMaxBody - 14);
}

template <class Io>
void Fields(Io &io, Rec<Io, OpenSafeBoxRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.SessionKey);
    io.Text(r.PasswordHash, 32);
}

template <class Io>
void Fields(Io &io, Rec<Io, SafeBoxTransferRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.SessionKey);
    io.U8(r.Operation);
    io.I64(r.First);
    io.I64(r.Second);
}

template <class Io>
void Fields(Io &io, Rec<Io, HeartbeatRequest> &r) {
    io.U32(r.UserId);
    io.Text(r.PasswordHash, 32);
    io.Pad(1);
}

template <class Io>
void Fields(Io &io, Rec<Io, InstallReport> &r) {
    io.U32(r.SessionKey);
    io.U32(r.UserId);
    io.Text(r.CustomerId, 40);
    io.Text(r.Mac, 16);
    io.Text(r.LocalAddr, 16);
}

template <class Io>
void Fields(Io &io, Rec<Io, RoomLocationRequest> &r) {
    io.U32(r.RoomId);
    io.U8(r.LineIndex);
}

// Bodies of one 32-bit value after the type (room numbers, keys, results, reserved zeros).
struct Word {
    uint32_t Value = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Word> &r) {
    io.U32(r.Value);
}

struct LineQuery {};  // two reserved words
template <class Io>
void Fields(Io &io, Rec<Io, LineQuery> &) {
    io.Pad(8);
}

// ---- answers and notices

template <class Io>
void Fields(Io &io, Rec<Io, LoginAnswer> &a) {
    // Writing leaves a zero here that Finish overwrites with the whole body's size, type field
    // included; reading clamps it to the received size, so the notice text stops there.
    io.BodyLength();
    io.U8(a.Result);
    io.U32(a.UserId);
    io.U32(a.SessionKey);
    io.U8(a.Trial);
    io.DateTime(a.TrialExpiry);
    io.U8(a.NoticeFlag);
    io.U8(a.UserGroup);
    // With no length field, the reader takes the text to the body's end or its first zero, at most
    // 100 GBK bytes, and leaves it empty when NoticeFlag is 0.
    io.Tail(a.NoticeText, 100, a.NoticeFlag != 0);
}

template <class Io>
void Fields(Io &io, Rec<Io, UserInfoAnswer> &a) {
    io.BodyLength();
    io.U32(a.UserId);
    io.TailLength16(a.Text, kMaxBody - 53);
    io.U8(a.FlagA);
    io.U8(a.FlagB);
    io.U32(a.MaxRooms);
    // The fixed part is 53 bytes and the fields above fill 20 of them (4 type, 4 length, 4 id, 2
    // text length, 1, 1, 4), so 33 zero bytes come before the text.
    io.Pad(53 - 20);
    io.Tail(a.Text, kMaxBody - 53);
}

template <class Io>
void Fields(Io &io, Rec<Io, SafeBoxAnswer> &a) {
    io.I64(a.First);
    io.I64(a.Second);
    io.U8(a.Result);
}

template <class Io>
void Fields(Io &io, Rec<Io, SafeBoxTransferAnswer> &a) {
    io.I64(a.Money);
    io.I64(a.Value12);
    io.I64(a.Ticks);
    io.I64(a.Value28);
    io.U8(a.Error);
}

struct LineAnswer {
    std::string Text;
};
template <class Io>
void Fields(Io &io, Rec<Io, LineAnswer> &a) {
    io.Pad(8);
    // 4 type + 8 reserved + the length byte TextAtEnd reads give the 13-byte minimum for this
    // answer; the reader takes the claimed count only as far as the body reaches.
    io.TextAtEnd(a.Text, 255);
}

struct Notice {
    std::string Text;
};
template <class Io>
void Fields(Io &io, Rec<Io, Notice> &a) {
    io.TailLength32(a.Text, kMaxBody - 8);
    io.Tail(a.Text, kMaxBody - 8);
}

template <class Io>
void Fields(Io &io, Rec<Io, RoomLocationAnswer> &a) {
    io.U32(a.RoomId);
    io.Ipv4(a.ServerAddr);
    io.U16(a.ServerPort);
    io.I32(a.EntryCharge);
    io.U8(a.PasswordFlag);
}

struct Count16 {
    uint16_t Value = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Count16> &a) {
    io.U16(a.Value);
}

struct RelayList {
    std::vector<RelayEntry> Relays;
};
template <class Io>
void Fields(Io &io, Rec<Io, RelayList> &a) {
    // Entries are 6 bytes, address then port; a reader given a count of 1000 with 20 bytes left
    // builds only 20 / 6 = 3 entries.
    io.List32(a.Relays, (kMaxBody - 8) / 6, 6, [](auto &io, auto &e) {
        io.Ipv4(e.Addr);
        io.U16(e.Port);
    });
}

}  // namespace zv::hall
