// A third reader of the Fields descriptions beside the wire's reader and writer: it writes nothing and
// reads nothing, but notes each field a description visits (its kind, width and member name), so a
// record's layout comes from the same code its codec runs.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/dissector/Reflect.h"

namespace zv::dissector {

enum class Op {
    U8,
    U16,
    U32,
    I32,
    I64,
    DateTime,
    Ipv4,
    Chars,        // width bytes of text, no length byte
    Text,         // a length byte and width bytes
    TextAtEnd,    // a length byte and at most width bytes, cut by the body's end
    ShortString,  // a length byte and that many bytes
    Pad,          // width reserved bytes
    Bytes,        // width bytes kept as they are
    BodyLength,   // u32: the size of the whole body
    TailLength16,
    TailLength32,  // the size of the text that ends the body
    Tail,          // the text that ends the body (width: its most bytes)
    Count8,
    Count16,
    Count32,  // how many entries Items holds
    Items,    // entries of entry_size bytes, each laid out by entry
};

struct Layout;

struct Field {
    Op op{};
    std::size_t width = 0;
    std::string name;  // the member's place in the record: "Room.Name", "BlackList[2]"
    std::size_t entry_size = 0;
    std::shared_ptr<Layout> entry;
};

struct Layout {
    std::string record;  // the C++ record's name
    std::vector<Field> fields;
};

class Shape {
public:
    static constexpr bool kWriting = true;  // the record is only looked at

    template <class T>
    static Layout Of(const T &record) {
        Shape s;
        s.layout_.record = TypeName<T>();
        Places(record, "", 0, s.places_);
        Fields(s, record);
        return std::move(s.layout_);
    }

    void U8(const uint8_t &v) { Add(Op::U8, 1, &v, 1); }
    void U16(const uint16_t &v) { Add(Op::U16, 2, &v, 2); }
    void U32(const uint32_t &v) { Add(Op::U32, 4, &v, 4); }
    void I32(const int32_t &v) { Add(Op::I32, 4, &v, 4); }
    void I64(const int64_t &v) { Add(Op::I64, 8, &v, 8); }
    void DateTime(const double &v) { Add(Op::DateTime, 8, &v, 8); }
    void Ipv4(const uint32_t &v) { Add(Op::Ipv4, 4, &v, 4); }
    void Chars(const std::string &s, std::size_t width) { Add(Op::Chars, width, &s, sizeof s); }
    void Text(const std::string &s, std::size_t capacity) { Add(Op::Text, capacity, &s, sizeof s); }
    void TextAtEnd(const std::string &s, std::size_t capacity) { Add(Op::TextAtEnd, capacity, &s, sizeof s); }
    void Pad(std::size_t n) { layout_.fields.push_back({Op::Pad, n, "", 0, nullptr}); }
    template <std::size_t N>
    void Bytes(const std::array<uint8_t, N> &b) {
        Add(Op::Bytes, N, &b, sizeof b);
    }
    void ShortString(const std::string &s, std::size_t max_bytes = 255) {
        Add(Op::ShortString, max_bytes, &s, sizeof s);
    }
    void BodyLength() { layout_.fields.push_back({Op::BodyLength, 4, "BodyLength", 0, nullptr}); }
    void TailLength16(const std::string &tail, std::size_t) { Add(Op::TailLength16, 2, &tail, sizeof tail); }
    void TailLength32(const std::string &tail, std::size_t) { Add(Op::TailLength32, 4, &tail, sizeof tail); }
    void Tail(const std::string &text, std::size_t max_bytes, bool = true) {
        Add(Op::Tail, max_bytes, &text, sizeof text);
    }
    template <class T, class F>
    void List32(const std::vector<T> &items, std::size_t max_count, std::size_t entry_size, F &&each) {
        Count32(items, max_count);
        Items(items, entry_size, each);
    }
    template <class T>
    void Count8(const std::vector<T> &items, std::size_t) {
        Add(Op::Count8, 1, &items, sizeof items);
    }
    template <class T>
    void Count16(const std::vector<T> &items, std::size_t) {
        Add(Op::Count16, 2, &items, sizeof items);
    }
    template <class T>
    void Count32(const std::vector<T> &items, std::size_t) {
        Add(Op::Count32, 4, &items, sizeof items);
    }
    template <class T, class F>
    void Items(const std::vector<T> &items, std::size_t entry_size, F &&each) {
        Add(Op::Items, 0, &items, sizeof items);
        const T example{};
        Shape inner;
        inner.layout_.record = TypeName<T>();
        Places(example, "", 0, inner.places_);
        each(inner, example);
        layout_.fields.back().entry_size = entry_size;
        layout_.fields.back().entry = std::make_shared<Layout>(std::move(inner.layout_));
    }
    void Finish() {}

private:
    void Add(Op op, std::size_t width, const void *member, std::size_t size) {
        const Place *best = nullptr;
        for (const Place &p : places_)
            if (p.address == member && p.size == size && (!best || p.depth > best->depth)) best = &p;
        if (!best) throw std::runtime_error(layout_.record + ": a field that is no member of the record");
        layout_.fields.push_back({op, width, best->name, 0, nullptr});
    }

    Layout layout_;
    std::vector<Place> places_;
};

}  // namespace zv::dissector
