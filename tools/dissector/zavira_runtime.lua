-- The dissector's code; make_dissector puts the tables LAYOUTS, MESSAGES and MEDIA before it.

local zavira = Proto("zavira", "Zavira control datagram")
local media = Proto("zavira_media", "Zavira media relay")

-- zvserver's default ports
local PORT_SERVICE = {[8190] = "chat", [3000] = "hall", [8201] = "room", [8202] = "room", [8203] = "room"}
local RELAY_PORT = 8300

local type_names = {}
for t, m in pairs(MESSAGES) do type_names[t] = m.name end

local hf = {
    marker = ProtoField.uint8("zavira.marker", "Marker"),
    sequence = ProtoField.uint32("zavira.sequence", "Sequence"),
    sender = ProtoField.uint32("zavira.sender_id", "Sender id", base.HEX),
    msg_type = ProtoField.uint8("zavira.msg_type", "Message type", base.DEC, type_names),
    send_state = ProtoField.uint8("zavira.send_state", "Send state", base.DEC,
        {[0] = "first, reliable", [1] = "retransmission", [2] = "first, unreliable"}),
    total_length = ProtoField.uint16("zavira.total_length", "Total length"),
    reserved = ProtoField.uint32("zavira.reserved", "Reserved", base.HEX),
    body = ProtoField.none("zavira.body", "Body"),
    body_type = ProtoField.uint32("zavira.body_type", "Body type"),
    name = ProtoField.string("zavira.name", "Message"),
    direction = ProtoField.string("zavira.direction", "Direction"),
    record = ProtoField.string("zavira.record", "Record"),
    extra = ProtoField.bytes("zavira.extra", "Bytes after the record"),
}

local ef = {
    malformed = ProtoExpert.new("zavira.malformed", "Malformed datagram", expert.group.MALFORMED, expert.severity.ERROR),
    claims = ProtoExpert.new("zavira.claims_more", "A length or count claims more than the body holds",
        expert.group.MALFORMED, expert.severity.WARN),
}

-- one filter field per member of every record
local fields = {}
local function field_for(f)
    if f.abbrev == "" then return nil end
    local key = f.abbrev .. "/" .. f.op
    if fields[key] then return fields[key] end
    local op, field = f.op, nil
    if op == "u8" or op == "count8" then field = ProtoField.uint8(f.abbrev, f.name)
    elseif op == "u16" or op == "taillength16" or op == "count16" then field = ProtoField.uint16(f.abbrev, f.name)
    elseif op == "u32" or op == "taillength32" or op == "count32" or op == "bodylength" then
        field = ProtoField.uint32(f.abbrev, f.name)
    elseif op == "i32" then field = ProtoField.int32(f.abbrev, f.name)
    elseif op == "i64" then field = ProtoField.int64(f.abbrev, f.name)
    elseif op == "datetime" then field = ProtoField.double(f.abbrev, f.name)
    elseif op == "ipv4" then field = ProtoField.ipv4(f.abbrev, f.name)
    elseif op == "bytes" then field = ProtoField.bytes(f.abbrev, f.name)
    elseif op == "items" then field = ProtoField.none(f.abbrev, f.name)
    else field = ProtoField.string(f.abbrev, f.name) end
    -- the same abbreviation under another kind of field would be refused; keep the first
    for k, v in pairs(fields) do
        if k:sub(1, #f.abbrev + 1) == f.abbrev .. "/" then return v end
    end
    fields[key] = field
    return field
end
local function prepare(layout)
    for _, f in ipairs(layout.fields) do
        f.field = field_for(f)
        if f.entry then prepare(f.entry) end
    end
end
for _, l in pairs(LAYOUTS) do prepare(l) end

local mf = {
    magic = ProtoField.string("zavira_media.magic", "Magic"),
    version = ProtoField.uint8("zavira_media.version", "Version"),
    type = ProtoField.uint8("zavira_media.type", "Type", base.DEC, (function()
        local t = {}
        for k, v in pairs(MEDIA) do t[k] = v.name end
        return t
    end)()),
    channel = ProtoField.uint32("zavira_media.channel", "Channel"),
    payload = ProtoField.bytes("zavira_media.payload", "Piece"),
}
local media_fields = {}
for _, m in pairs(MEDIA) do
    for _, f in ipairs(m.fields) do
        local abbrev = "zavira_media." .. f.name
        if not media_fields[abbrev] then
            if f.name == "kind" then
                media_fields[abbrev] = ProtoField.uint8(abbrev, "Kind", base.DEC,
                    {[0] = "audio", [1] = "video delta frame", [2] = "video key frame"})
            elseif f.name == "role" then
                media_fields[abbrev] = ProtoField.uint8(abbrev, "Role", base.DEC, {[1] = "publish", [2] = "view"})
            elseif f.name == "result" then
                media_fields[abbrev] = ProtoField.uint8(abbrev, "Result", base.DEC,
                    {[0] = "accepted", [1] = "bad key", [2] = "busy", [3] = "full"})
            else
                local label = f.name:sub(1, 1):upper() .. f.name:sub(2)
                if f.width == 1 then media_fields[abbrev] = ProtoField.uint8(abbrev, label)
                elseif f.width == 2 then media_fields[abbrev] = ProtoField.uint16(abbrev, label)
                else media_fields[abbrev] = ProtoField.uint32(abbrev, label) end
            end
        end
        f.field = media_fields[abbrev]
    end
end
local media_ef = ProtoExpert.new("zavira_media.malformed", "Malformed relay packet", expert.group.MALFORMED,
    expert.severity.ERROR)

do
    local list = {}
    for _, v in pairs(hf) do list[#list + 1] = v end
    for _, v in pairs(fields) do list[#list + 1] = v end
    zavira.fields = list
    zavira.experts = {ef.malformed, ef.claims}
    local mlist = {}
    for _, v in pairs(mf) do mlist[#mlist + 1] = v end
    for _, v in pairs(media_fields) do mlist[#mlist + 1] = v end
    media.fields = mlist
    media.experts = {media_ef}
end

-- ---- reading a body as the protocol library does

local function placed(f, item)
    if item and f.where then item:append_text(" (" .. f.where .. ")") end
    return item
end

-- A text field: the GBK bytes at pos..pos+n-1 (GB18030 is its superset) shown as text over the
-- field's bytes at at..at+width-1. Wireshark decodes the bytes itself: the string its Lua API returns
-- for a range keeps the range's byte count, which cuts longer UTF-8.
local function show_text(tree, f, tvb, at, width, pos, n)
    if not f.field then return end
    local item
    if n > 0 then
        item = tree:add_packet_field(f.field, tvb(pos, n), ENC_GB18030)
    else
        item = tree:add(f.field, tvb(at, math.max(width, 0)), "")
    end
    return placed(f, item)
end

-- bytes up to the first zero within n
local function zlen(tvb, pos, n)
    for i = 0, n - 1 do
        if tvb(pos + i, 1):uint() == 0 then return i end
    end
    return n
end

local FIXED = {u8 = 1, u16 = 2, u32 = 4, i32 = 4, i64 = 8, datetime = 8, ipv4 = 4, bodylength = 4,
    taillength16 = 2, taillength32 = 4, count8 = 1, count16 = 2, count32 = 4}

local function show(tree, f, range)
    if not f.field then return end
    return placed(f, tree:add_le(f.field, range))
end

-- Returns the position after the record, and whether every length and count held to the body.
local function run(layout, tvb, pos, limit, tree)
    local st = {}
    local honest = true
    for _, f in ipairs(layout.fields) do
        local left = limit - pos
        local op = f.op
        local width = FIXED[op]
        if width then
            if left < width then return pos, honest, true end
            local r = tvb(pos, width)
            if op == "ipv4" then placed(f, tree:add(f.field, r)) else show(tree, f, r) end
            local v
            if width <= 4 and op ~= "ipv4" and op ~= "i32" then v = r:le_uint() end
            if op == "bodylength" then
                if v > limit then honest = false end
                limit = math.min(v, limit)
                if limit < pos + width then limit = pos + width end
            elseif op == "taillength16" or op == "taillength32" then st.tail = v
            elseif op:sub(1, 5) == "count" then st.count = v end
            pos = pos + width
        elseif op == "pad" or op == "bytes" then
            if left < f.width then return pos, honest, true end
            if op == "bytes" then show(tree, f, tvb(pos, f.width)) end
            pos = pos + f.width
        elseif op == "chars" then
            if left < f.width then return pos, honest, true end
            show_text(tree, f, tvb, pos, f.width, pos, zlen(tvb, pos, f.width))
            pos = pos + f.width
        elseif op == "text" then
            if left < f.width + 1 then return pos, honest, true end
            local n = tvb(pos, 1):uint()
            if n > f.width then honest = false; n = f.width end
            show_text(tree, f, tvb, pos, f.width + 1, pos + 1, n)
            pos = pos + f.width + 1
        elseif op == "textatend" or op == "shortstring" then
            if left < 1 then return pos, honest, true end
            local claimed = tvb(pos, 1):uint()
            local n = math.min(claimed, f.width, left - 1)
            if n < claimed then honest = false end
            show_text(tree, f, tvb, pos, 1 + n, pos + 1, n)
            pos = pos + 1 + n
        elseif op == "tail" then
            local n
            if st.tail then
                n = math.min(st.tail, left)
                if n < st.tail then honest = false end
                if left > 0 then show_text(tree, f, tvb, pos, left, pos, n) end
            else
                n = left
                if left > 0 then show_text(tree, f, tvb, pos, left, pos, math.min(zlen(tvb, pos, left), f.width)) end
            end
            pos = pos + n
        elseif op == "items" then
            local count = st.count or 0
            local n = f.entry_size > 0 and math.min(count, math.floor(math.max(left, 0) / f.entry_size)) or 0
            if n < count then honest = false end
            for i = 0, n - 1 do
                local sub = tree:add(f.field, tvb(pos, f.entry_size))
                sub:set_text(f.name .. "[" .. i .. "]")
                local _, h = run(f.entry, tvb, pos, pos + f.entry_size, sub)
                honest = honest and h
                pos = pos + f.entry_size
            end
        end
    end
    return pos, honest, false
end

-- ---- recognising datagrams

local servers = {}  -- endpoints seen answering requests
function zavira.init() servers = {} end

local function endpoint(addr, port) return tostring(addr) .. ":" .. port end

local function service_of(pinfo)
    return PORT_SERVICE[pinfo.dst_port] or PORT_SERVICE[pinfo.src_port]
end

-- The message of a type: a row of the table, or the empty acknowledgement of a request.
local function message_of(t)
    local m = MESSAGES[t]
    if m then return m end
    if t >= 128 and MESSAGES[t - 128] and MESSAGES[t - 128].request then
        return {name = "acknowledgement of " .. MESSAGES[t - 128].name, size = 4, min_size = 4,
            service = MESSAGES[t - 128].service, to_server = 0, from_server = 0, ack = true}
    end
    return nil
end

local function plausible(tvb, pinfo)
    local n = tvb:len()
    -- the total length is not asked for: a datagram that lies about it is ours and shown malformed
    if n < 21 or n > 17 + MAX_BODY then return false end
    if tvb(0, 1):uint() ~= 1 or tvb(10, 1):uint() > 2 then return false end
    local t = tvb(9, 1):uint()
    if tvb(17, 4):le_uint() ~= t then return false end
    local m = message_of(t)
    if not m then return false end
    local service = service_of(pinfo)
    return service == nil or m.service == service
end

local function to_server(pinfo, t, m)
    if PORT_SERVICE[pinfo.dst_port] then return true end
    if PORT_SERVICE[pinfo.src_port] then return false end
    local src, dst = endpoint(pinfo.src, pinfo.src_port), endpoint(pinfo.dst, pinfo.dst_port)
    if t >= 128 then
        servers[src] = true
        return false
    end
    if servers[src] then return false end
    if servers[dst] then return true end
    if m.from_server ~= 0 and m.to_server == 0 then return false end
    return true
end

local function dissect(tvb, pinfo, tree)
    local n = tvb:len()
    pinfo.cols.protocol = "Zavira"
    local root = tree:add(zavira, tvb())
    if n < 17 then
        root:add_proto_expert_info(ef.malformed, "Shorter than the 17-byte header")
        pinfo.cols.info = "Malformed: " .. n .. " bytes"
        return n
    end
    root:add(hf.marker, tvb(0, 1))
    root:add_le(hf.sequence, tvb(1, 4))
    root:add_le(hf.sender, tvb(5, 4))
    root:add(hf.msg_type, tvb(9, 1))
    root:add(hf.send_state, tvb(10, 1))
    local total = root:add_le(hf.total_length, tvb(11, 2))
    root:add_le(hf.reserved, tvb(13, 4))
    local t = tvb(9, 1):uint()
    local m = message_of(t)
    local name = m and m.name or ("unknown message " .. t)
    root:add(hf.name, tvb(9, 1), name)
    pinfo.cols.info = name .. " (" .. t .. ")"
    if tvb(11, 2):le_uint() ~= n then
        total:add_proto_expert_info(ef.malformed, "The total length is not the datagram's")
        pinfo.cols.info = "Malformed: " .. name .. " (" .. t .. "), total length differs"
        return n
    end
    if n < 18 then
        root:add_proto_expert_info(ef.malformed, "No body")
        pinfo.cols.info = "Malformed: no body"
        return n
    end
    local towards = m and to_server(pinfo, t, m)
    if m then root:add(hf.direction, tvb(9, 1), towards and "to server" or "from server") end
    local body_len = n - 17
    local body = root:add(hf.body, tvb(17, body_len))
    body:set_text("Body, " .. body_len .. " bytes")
    if not m then
        body:add_proto_expert_info(ef.malformed, "Unknown message type")
        pinfo.cols.info = "Malformed: unknown message " .. t
        return n
    end
    if body_len < 4 or body_len < m.min_size then
        body:add_proto_expert_info(ef.malformed, "Body shorter than " .. m.name .. " allows (" .. m.min_size .. " bytes)")
        pinfo.cols.info = "Malformed: " .. name .. " (" .. t .. "), " .. body_len .. " of " .. m.min_size .. " bytes"
        return n
    end
    body:add_le(hf.body_type, tvb(17, 4))
    local id = towards and m.to_server or m.from_server
    if id == 0 then id = towards and m.from_server or m.to_server end
    local layout = LAYOUTS[id]
    if layout then
        body:add(hf.record, tvb(17, 4), layout.record)
        local pos, honest = run(layout, tvb, 21, n, body)
        if not honest then body:add_proto_expert_info(ef.claims) end
        if pos < n then body:add(hf.extra, tvb(pos, n - pos)) end
    end
    pinfo.cols.info = name .. " (" .. t .. ")" .. (towards and " →" or " ←")
    return n
end

-- ---- relay packets

local function media_plausible(tvb)
    local n = tvb:len()
    -- the size is not asked for: a packet of the wrong size is ours and shown malformed
    if n < 4 or n > MEDIA_MAX_DATAGRAM then return false end
    if tvb(0, 2):string() ~= "NB" or tvb(2, 1):uint() ~= 1 then return false end
    return MEDIA[tvb(3, 1):uint()] ~= nil
end

local function dissect_media(tvb, pinfo, tree)
    local n = tvb:len()
    pinfo.cols.protocol = "Zavira media"
    local root = tree:add(media, tvb())
    if n < 8 or tvb(0, 2):string() ~= "NB" then
        root:add_proto_expert_info(media_ef, "Shorter than the relay's 8-byte header, or not a relay packet")
        pinfo.cols.info = "Malformed relay packet"
        return n
    end
    root:add(mf.magic, tvb(0, 2))
    root:add(mf.version, tvb(2, 1))
    root:add(mf.type, tvb(3, 1))
    root:add_le(mf.channel, tvb(4, 4))
    local m = MEDIA[tvb(3, 1):uint()]
    if not m or (m.data and n <= m.size) or (not m.data and n ~= m.size) then
        root:add_proto_expert_info(media_ef, "Size or type not of the relay protocol")
        pinfo.cols.info = "Malformed relay packet"
        return n
    end
    local info = m.name .. " channel " .. tvb(4, 4):le_uint()
    for _, f in ipairs(m.fields) do root:add_le(f.field, tvb(f.offset, f.width)) end
    if m.data then
        root:add(mf.payload, tvb(m.size, n - m.size))
        local kinds = {[0] = "audio", [1] = "video", [2] = "video key"}
        info = info .. " " .. (kinds[tvb(16, 1):uint()] or "?") .. " seq " .. tvb(18, 4):le_uint() ..
            " piece " .. (tvb(30, 2):le_uint() + 1) .. "/" .. tvb(32, 2):le_uint()
    end
    pinfo.cols.info = info
    return n
end

-- ---- registration: the default ports, and heuristics for any other

function zavira.dissector(tvb, pinfo, tree)
    local n = tvb:len()
    -- on our ports a datagram that is plainly something else goes to other dissectors
    if n >= 1 and tvb(0, 1):uint() ~= 1 then return 0 end
    return dissect(tvb, pinfo, tree)
end

function media.dissector(tvb, pinfo, tree)
    if tvb:len() < 2 or tvb(0, 2):string() ~= "NB" then return 0 end
    return dissect_media(tvb, pinfo, tree)
end

local udp = DissectorTable.get("udp.port")
for port, _ in pairs(PORT_SERVICE) do udp:add(port, zavira) end
udp:add(RELAY_PORT, media)

zavira:register_heuristic("udp", function(tvb, pinfo, tree)
    if not plausible(tvb, pinfo) then return false end
    dissect(tvb, pinfo, tree)
    return true
end)
media:register_heuristic("udp", function(tvb, pinfo, tree)
    if not media_plausible(tvb) then return false end
    dissect_media(tvb, pinfo, tree)
    return true
end)
