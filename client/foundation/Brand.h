// The brand and the web addresses derived from it.
#pragma once

#include <string>

namespace zv {

struct TServerListUrls;

struct TWebAddresses {
    std::string BrandName, BrandDomain;
    // bases
    std::string UrlHome, UrlWww, UrlRoom, UrlUpdate, UrlLogin, UrlPay, UrlSale, UrlCar;
    // derived (BuildUrls)
    std::string UrlAdTest, UrlForgetKey, UrlUserHelp, UrlSaleLogin, UrlTop10, UrlRecharge, UrlVersion,
        UrlUploadRoomPic, UrlWwwLogin, UrlServerList, UrlArea, UrlCarClient, UrlRoomBase, UrlRooms,
        UrlExchange, UrlMessage, UrlUserGroupPage, UrlImgExplain, UrlRoomRegistration, UrlUserCar, UrlCarList,
        UrlCarImages, UrlGiftList, UrlRoomAnnouncement;
    int IconSize = 0;
    int BrandIndex = 2;  // the brand last selected (pictures are chosen by it)
    std::string HorsePage;

    // Name, domain and bases of brand n (1, 2, 4; any other number is the brand without a domain).
    void SelectBrand(int brand);
    // Rebuilds every derived address from the bases.
    void BuildUrls();
    // The server list's non-empty URL entries replace their bases; the derived addresses follow.
    void ApplyOverrides(const TServerListUrls &urls);
};

// The program's one set of addresses.
TWebAddresses &WebAddresses();

}  // namespace zv
