// The names of a record's members, without a list of them: a record is an aggregate, so its members
// can be counted (how many values brace-initialise it), bound one by one (structured bindings), and
// named from the compiler's spelling of a pointer to each of them. The dissector generator uses this
// to put the names of the C++ records on the fields their Fields descriptions visit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace zv::dissector {

// Converts to any type, so one value fits any member in a brace initialiser. The conversion is
// only declared and appears only inside decltype, so it is never run.
struct AnyValue {
    template <class U>
    operator U() const;
};

// This overload is chosen when T{A{}...} compiles, since the argument 0 matches int better than
// the ellipsis. When substitution fails, the ellipsis overload answers false.
template <class T, class... A>
constexpr auto Initialisable(int) -> decltype(T{A{}...}, true) {
    return true;
}
template <class T, class... A>
constexpr bool Initialisable(...) {
    return false;
}

// The most members Members can bind; it has one branch for each count up to this.
inline constexpr std::size_t kMaxMembers = 40;

// Adds one AnyValue at a time until T can no longer be brace-initialised, then answers one less
// than that count. For a record of two ints, T{a} and T{a, b} compile but T{a, b, c} does not,
// giving 2. Past kMaxMembers it returns kMaxMembers + 1, so the static_assert in Members rejects
// the record.
template <class T, class... A>
constexpr std::size_t MemberCount() {
    if constexpr (sizeof...(A) > kMaxMembers)
        return kMaxMembers + 1;  // refused below
    else if constexpr (!Initialisable<T, A...>(0))
        return sizeof...(A) - 1;
    else
        return MemberCount<T, A..., AnyValue>();
}

// Binds v's members by reference with structured bindings and ties them, so the tuple's elements
// refer to the members of v itself. Its count starts from one AnyValue, so a record with no
// members gives an empty tuple.
template <class T>
constexpr auto Members(T &v) {
    // const is removed for counting, so a const record counts the same as a mutable one.
    constexpr std::size_t n = MemberCount<std::remove_const_t<T>, AnyValue>();
    static_assert(n <= kMaxMembers, "a record with more members than the generator binds");
    if constexpr (n == 0) {
        return std::tie();
    } else if constexpr (n == 1) {
        auto &[m0] = v;
        return std::tie(m0);
    } else if constexpr (n == 2) {
        auto &[m0, m1] = v;
        return std::tie(m0, m1);
    } else if constexpr (n == 3) {
        auto &[m0, m1, m2] = v;
        return std::tie(m0, m1, m2);
    } else if constexpr (n == 4) {
        auto &[m0, m1, m2, m3] = v;
        return std::tie(m0, m1, m2, m3);
    } else if constexpr (n == 5) {
        auto &[m0, m1, m2, m3, m4] = v;
        return std::tie(m0, m1, m2, m3, m4);
    } else if constexpr (n == 6) {
        auto &[m0, m1, m2, m3, m4, m5] = v;
        return std::tie(m0, m1, m2, m3, m4, m5);
    } else if constexpr (n == 7) {
        auto &[m0, m1, m2, m3, m4, m5, m6] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6);
    } else if constexpr (n == 8) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7);
    } else if constexpr (n == 9) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8);
    } else if constexpr (n == 10) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9);
    } else if constexpr (n == 11) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10);
    } else if constexpr (n == 12) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11);
    } else if constexpr (n == 13) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12);
    } else if constexpr (n == 14) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13);
    } else if constexpr (n == 15) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14);
    } else if constexpr (n == 16) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15);
    } else if constexpr (n == 17) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16);
    } else if constexpr (n == 18) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17);
    } else if constexpr (n == 19) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18);
    } else if constexpr (n == 20) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19);
    } else if constexpr (n == 21) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19,
               m20] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20);
    } else if constexpr (n == 22) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21);
    } else if constexpr (n == 23) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22);
    } else if constexpr (n == 24) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23);
    } else if constexpr (n == 25) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24);
    } else if constexpr (n == 26) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25);
    } else if constexpr (n == 27) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26);
    } else if constexpr (n == 28) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27);
    } else if constexpr (n == 29) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28);
    } else if constexpr (n == 30) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29);
    } else if constexpr (n == 31) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30);
    } else if constexpr (n == 32) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31);
    } else if constexpr (n == 33) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32);
    } else if constexpr (n == 34) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33);
    } else if constexpr (n == 35) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34);
    } else if constexpr (n == 36) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35);
    } else if constexpr (n == 37) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35,
                        m36);
    } else if constexpr (n == 38) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35,
                        m36, m37);
    } else if constexpr (n == 39) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35,
                        m36, m37, m38);
    } else if constexpr (n == 40) {
        auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
               m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38,
               m39] = v;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                        m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35,
                        m36, m37, m38, m39);
    }
}

template <class T>
struct Holder {
    // The object whose members MemberName takes pointers to.
    const T value;
};
// Declared, never defined: only the addresses of its members are taken, at compile time.
template <class T>
extern const Holder<T> kExample;

// __PRETTY_FUNCTION__ spells out the template argument, so the spelling of a pointer to a member
// contains that member's name.
template <auto P>
constexpr std::string_view Spelling() {
    return __PRETTY_FUNCTION__;
}
// Does the same for a type: the spelling holds the type's name after "T = ".
template <class T>
constexpr std::string_view TypeSpelling() {
    return __PRETTY_FUNCTION__;
}

// The last identifier of the spelling "... P = &kExample<T>.value.Name ..." (or "...T::Name)").
inline std::string LastIdentifier(std::string_view s, std::string_view after) {
    // A missing marker gives an empty string. Otherwise the text after the marker is cut at the
    // first ';' or ']', trailing ')' and spaces are dropped, and what follows the last ':', '.',
    // '&', space, '(', '<' or ',' is kept. "... P = &kExample<Room>.value.Name; ..." becomes
    // "&kExample<Room>.value.Name" and then "Name"; "T = zv::Room]" becomes "Room".
    const auto at = s.find(after);
    if (at == std::string_view::npos) return {};
    s.remove_prefix(at + after.size());
    const auto end = s.find_first_of(";]");
    s = s.substr(0, end);
    while (!s.empty() && (s.back() == ')' || s.back() == ' ')) s.remove_suffix(1);
    const auto start = s.find_last_of(":.& (<,");
    if (start != std::string_view::npos) s.remove_prefix(start + 1);
    return std::string(s);
}

template <class T, std::size_t I>
std::string MemberName() {
    // Reaches the I-th member of kExample<T>.value through Members and makes its address the
    // template argument, so Members and std::get must work in a constant expression. Only the
    // spelling of that address is used.
    return LastIdentifier(Spelling<&std::get<I>(Members(kExample<T>.value))>(), "P = ");
}

// Only the last identifier of the type's spelling is kept, so namespaces are dropped.
template <class T>
std::string TypeName() {
    return LastIdentifier(TypeSpelling<T>(), "T = ");
}

// std::array is an aggregate too, but its elements are indexed, so it is walked by index instead
// of by name.
template <class T>
struct IsStdArray : std::false_type {};
template <class E, std::size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type {};

// A record whose members have names of their own.
template <class T>
constexpr bool kNamedRecord = std::is_class_v<T> &&std::is_aggregate_v<T> && !IsStdArray<T>::value;

// Every member at every depth, with the place it takes in one object: "Room.Name", "BlackList[2]",
// "Channels[1].Addr1". The field a Fields description visits is the deepest member at its address
// with its size.
struct Place {
    // Where the member lies within the object passed to Places.
    const void *address = nullptr;
    // The size of the member's type; together with address it picks out one field.
    std::size_t size = 0;
    std::string name;
    // 0 for the top record's own members, one more for each array or record entered. When several
    // entries share an address and a size, such as a one-member record and that member, the
    // deepest is the field.
    int depth = 0;
};

// Declared ahead because Places and PlaceMember call each other for nested records.
template <class T>
void Places(const T &v, const std::string &prefix, int depth, std::vector<Place> &out);

// Adds the member itself, then its elements or members one level deeper, so each parent comes
// before its children in out. A three-element std::array named BlackList adds "BlackList", then
// "BlackList[0]" through "BlackList[2]". Members of any other type add only themselves.
template <class M>
void PlaceMember(const M &m, const std::string &name, int depth, std::vector<Place> &out) {
    out.push_back({&m, sizeof(M), name, depth});
    if constexpr (IsStdArray<M>::value) {
        for (std::size_t i = 0; i < m.size(); ++i)
            PlaceMember(m[i], name + "[" + std::to_string(i) + "]", depth + 1, out);
    } else if constexpr (kNamedRecord<M>) {
        Places(m, name + ".", depth + 1, out);
    }
}

template <class T, std::size_t... I>
void PlaceAll(const T &v, const std::string &prefix, int depth, std::vector<Place> &out,
              std::index_sequence<I...>) {
    // Binds v itself, so addresses point inside the caller's object, not into kExample. The comma
    // fold runs in index order, so out keeps the declaration order.
    auto members = Members(v);
    (PlaceMember(std::get<I>(members), prefix + MemberName<T, I>(), depth, out), ...);
}

template <class T>
void Places(const T &v, const std::string &prefix, int depth, std::vector<Place> &out) {
    // The size of the tie is the member count that MemberCount found.
    constexpr std::size_t n = std::tuple_size_v<decltype(Members(v))>;
    PlaceAll(v, prefix, depth, out, std::make_index_sequence<n>{});
}

}  // namespace zv::dissector
