/*
 * Keeps the brand's name and web addresses in one shared instance. SelectBrand sets the name and
 * the base addresses, BuildUrls derives every page address from those bases, and ApplyOverrides
 * lets a server list replace bases before deriving them again. SelectBrand leaves the derived
 * addresses as they were, so BuildUrls or ApplyOverrides must follow it before those addresses are
 * read.
 */
#include "client/foundation/Brand.h"

#include "client/foundation/BrandConfig.h"
#include "client/foundation/DataFiles.h"

namespace zv {

void TWebAddresses::SelectBrand(int brand) {
    BrandIndex = brand;
    const char *domain = nullptr;
    // Brands 0, 3 and any other number take the default branch and get no domain.
    switch (brand) {
        case 1:
            BrandName = "Ferrowin";
            domain = brand_config::kDomainBrand1;
            break;
        case 2:
            BrandName = "Zavira多人视频";
            domain = brand_config::kDomainBrand2;
            break;
        case 4:
            BrandName = "Quintor";
            domain = brand_config::kDomainBrand4;
            break;
        default: BrandName = "Talvessa"; break;
    }
    if (domain) {
        BrandDomain = domain;
        UrlHome = "http://www." + BrandDomain;
        UrlWww = "http://www." + BrandDomain;
        UrlRoom = "http://room." + BrandDomain;
        UrlUpdate = "http://update." + BrandDomain;
        UrlLogin = "http://login." + BrandDomain;
        UrlPay = "http://pay." + BrandDomain;
        UrlSale = "http://sale." + BrandDomain;
        UrlCar = "http://car." + BrandDomain;
    } else {
        const std::string server = std::string("http://") + brand_config::kFixedServerAddress;
        BrandDomain.clear();
        UrlHome.clear();
        UrlWww = server + ":10008";
        UrlRoom = server + ":10014";
        UrlUpdate = server + ":10017";
        UrlLogin = server + ":10013";
        UrlPay = server + ":10021";
        UrlSale = server + ":10022";
        UrlCar.clear();
    }
}

void TWebAddresses::BuildUrls() {
    UrlAdTest = UrlRoom + "/ad/test.html";
    UrlForgetKey = UrlWww + "/forgetkey.aspx";
    UrlUserHelp = UrlWww + "/userhelp.aspx";
    UrlSaleLogin = UrlSale + "/login.aspx";
    UrlTop10 = UrlWww + "/top10.aspx";
    UrlRecharge = UrlWww + "/recharge.aspx";
    UrlVersion = UrlUpdate + "/Version.xml";
    UrlUploadRoomPic = UrlRoom + "/uploadroompic.aspx";
    UrlWwwLogin = UrlWww + "/login.aspx";
    UrlServerList = UrlLogin + "/Server.xml";
    UrlArea = UrlRoom + "/area.aspx";
    // When UrlCar is empty, as for the brand without a domain, this yields the bare path
    // "/CarCilent/index.html".
    UrlCarClient = UrlCar + "/CarCilent/index.html";
    UrlRoomBase = UrlRoom;
    UrlRooms = UrlRoom + "/rooms.aspx?";
    UrlExchange = UrlRoom + "/exchange.aspx";
    UrlMessage = UrlRoom + "/message.aspx";
    UrlUserGroupPage = UrlRoom + "/UserGroup.aspx";
    UrlImgExplain = UrlRoom + "/ImgExplain.aspx";
    UrlRoomRegistration = UrlRoom + "/Registration.aspx";
    UrlUserCar = UrlRoom + "/UserCar.aspx";
    UrlCarList = UrlRoom + "/CarList.aspx";
    UrlCarImages = UrlRoom + "/images/car/";
    UrlGiftList = UrlPay + "/xml/GiftList.xml";
    UrlRoomAnnouncement = UrlRoom + "/RoomAnnouncement.aspx?roomid=";
    IconSize = 16;
}

void TWebAddresses::ApplyOverrides(const TServerListUrls &urls) {
    // An empty entry keeps the current base, so a server list that names only some services
    // changes only those bases.
    auto put = [](std::string &base, const std::string &value) {
        if (!value.empty()) base = value;
    };
    put(UrlRoom, urls.Room_URL);
    put(UrlWww, urls.WWW_URL);
    put(UrlLogin, urls.Login_URL);
    put(UrlUpdate, urls.Update_URL);
    put(UrlSale, urls.Sale_URL);
    put(UrlPay, urls.Pay_URL);
    put(UrlCar, urls.Car_URL);
    BuildUrls();
}

TWebAddresses &WebAddresses() {
    // As a function-local static, it is built on the first call, with initialisation made
    // thread-safe by C++11, and the same object is returned after that.
    static TWebAddresses addresses;
    return addresses;
}

}  // namespace zv
