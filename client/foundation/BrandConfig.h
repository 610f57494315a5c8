// Deployment values of the brands: each brand with a web presence has one domain; the brand without
// one reaches its web servers at a fixed address on fixed ports.
#pragma once

namespace zv::brand_config {

inline constexpr char kDomainBrand1[] = "ferrowin.example";
inline constexpr char kDomainBrand2[] = "zavira.example";
inline constexpr char kDomainBrand4[] = "quintor.example";
inline constexpr char kFixedServerAddress[] = "127.0.0.1";

}  // namespace zv::brand_config
