/*
 * Encodes the acknowledgement body: the message type alone, as a 32-bit value.
 */
#include "protocol/room/RoomRecords.h"

namespace zv::room {

Body EncodeAck(uint8_t type) {
    WireWriter w(4);
    w.U32(type);
    return w.Take();
}

}  // namespace zv::room
