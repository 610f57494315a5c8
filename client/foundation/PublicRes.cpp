/*
 * Loads and holds the program-wide pictures and catalogues, and publishes the one hub through
 * Instance. The constructor reads every catalogue, cuts the three button strips, opens the
 * user-group animations and collects the face pictures, all through Path, which joins ProgramDir
 * with a backslash-style relative name. The lazy Ensure methods reload a catalogue only while it
 * is empty. The destructor empties everything and withdraws the published pointer.
 */
#include "client/foundation/PublicRes.h"

#include <QImageReader>
#include <QMovie>

#include "client/foundation/Brand.h"
#include "client/foundation/Emotion.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace zv {
namespace {

// Set by the constructor; the destructor clears it only while it still points at that object, so a
// newer hub stays published.
TPublicRes *g_instance = nullptr;

}  // namespace

void TImageList::Clear() { images_.clear(); }

void TImageList::SetSize(int width, int height) {
    width_ = width;
    height_ = height;
}

void TImageList::Add(const QImage &image, QRgb transparent) {
    QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is forced to opaque on both sides, so alpha is ignored when matching: with transparent
    // 0x00FF00FF the key is 0xFFFF00FF, and a pixel 0x80FF00FF matches too and becomes 0, fully
    // clear.
    const QRgb key = transparent | 0xFF000000u;
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
    images_.push_back(std::move(img));
}

void TImageList::Add(const QImage &image) { images_.push_back(image); }

bool LoadImageStrip(const std::string &path, TImageList &list) {
    // Cleared first, so every failing return leaves the list empty.
    list.Clear();
    if (!FileExists(path)) return false;
    QImage strip;
    if (!strip.load(QString::fromStdString(path)) || strip.height() <= 0) return false;
    const int h = strip.height();
    list.SetSize(h, h);
    // The square's side is the strip's height and the count is width / h rounded down: a 100 x 16
    // strip gives 6 squares, and its last 4 columns are dropped.
    for (int i = 0; i < strip.width() / h; ++i) {
        QImage square = strip.copy(i * h, 0, h, h);
        // Each square takes its own top-left pixel as its transparent colour.
        list.Add(square, square.pixel(0, 0));
    }
    return true;
}

TPublicRes::TPublicRes(std::string app_title) : AppTitle(std::move(app_title)), ProgramDir(zv::ProgramDir()) {
    // Published before any loading begins.
    g_instance = this;
    LoadGifts();
    LoadSeals();
    LoadCars();
    LoadAcclaims();
    LoadMagicEmotions();
    LoadGroupColors();
    HorsePage = Path("Setting\\Horse.html");
    // The same page path is copied into the shared web address table.
    WebAddresses().HorsePage = HorsePage;
    LoadMessageFilter();
    LoadImageStrip(Path("Images\\imglstAVSend.bmp"), AVSendImages);
    LoadImageStrip(Path("Images\\imglstAVRecv.bmp"), AVRecvImages);
    LoadImageStrip(Path("Images\\imglstMicState.bmp"), MicStateImages);
    // A number with no file, or one whose first frame cannot be read, leaves its slot null.
    for (int n = 0; n < kUserGroupPictures; ++n) {
        const std::string file = Path("Images\\UserGroup\\" + std::to_string(n) + ".gif");
        if (!FileExists(file)) continue;
        // a damaged picture stays empty rather than drawing garbage later
        if (QImageReader(QString::fromStdString(file)).read().isNull()) continue;
        UserGroupPictures[n] = std::make_unique<QMovie>(QString::fromStdString(file));
    }
    // faces that are missing leave no gap
    for (int n = 0; n < kFaces; ++n) {
        QImage face;
        if (face.load(QString::fromStdString(Path("face\\" + std::to_string(n) + "_r.bmp")))) {
            // The first face that loads fixes the list's size, and faces go in unchanged with no
            // transparency; because skipped numbers leave no gap, FaceImages.At(i) is the i-th
            // face that loaded, not necessarily file i.
            if (FaceImages.Count() == 0) FaceImages.SetSize(face.width(), face.height());
            FaceImages.Add(face);
        }
    }
}

TPublicRes::~TPublicRes() {
    for (auto &p : UserGroupPictures) p.reset();
    AVSendImages.Clear();
    AVRecvImages.Clear();
    MicStateImages.Clear();
    FaceImages.Clear();
    MessageFilter.clear();
    Gifts.Clear();
    Games.Clear();
    Seals.Clear();
    Cars.Clear();
    Acclaims.Clear();
    MagicEmotions.Clear();
    GroupColors.Clear();
    // A hub destroyed after another took over leaves the newer one published.
    if (g_instance == this) g_instance = nullptr;
}

TPublicRes *TPublicRes::Instance() { return g_instance; }

std::string TPublicRes::Path(std::string_view relative) const {
    // ProgramDir is prepended as it stands; only the relative part goes through PlatformFileName.
    return ProgramDir + PlatformFileName(relative);
}

void TPublicRes::LoadGifts() {
    // the list downloaded at start-up, else the one installed with the program
    const std::string downloaded = UserPath(UserFolder::Data, "GiftImage\\GiftList.xml");
    // The downloaded list in the user's data folder wins whenever it exists.
    LoadGiftList(FileExists(downloaded) ? downloaded : Path("GiftImage\\GiftList.xml"), Gifts,
                 FireworksPrices);
}
void TPublicRes::EnsureGifts() {
    // A list file that yields no entries is read again on every call.
    if (Gifts.Empty()) LoadGifts();
}
void TPublicRes::LoadSeals() { LoadSealList(Path("Seal\\SealList.xml"), Seals); }
void TPublicRes::EnsureSeals() {
    if (Seals.Empty()) LoadSeals();
}
void TPublicRes::LoadMagicEmotions() { zv::LoadMagicEmotions(Path("MigFace\\migface.xml"), MagicEmotions); }
void TPublicRes::EnsureMagicEmotions() {
    if (MagicEmotions.Empty()) LoadMagicEmotions();
}
void TPublicRes::LoadGames() { LoadGameList(Path("GameItem\\GameList.xml"), Games); }
void TPublicRes::LoadCars() { LoadCarList(Path("Setting\\CarList.xml"), Cars); }
void TPublicRes::LoadAcclaims() { LoadAccalim(Path("Accalim\\Accalim.xml"), Path("Accalim\\"), Acclaims); }
void TPublicRes::LoadGroupColors() { LoadStyleColors(Path("Setting\\style.ini"), GroupColors); }
void TPublicRes::LoadMessageFilter() { MessageFilter = LoadLines(Path("Setting\\FilterMessage.txt")); }

std::string TPublicRes::EmotionTextToHtml(std::string_view text) const {
    return zv::EmotionTextToHtml(text, Path("Emotion\\"));
}

std::string TPublicRes::EmotionHtmlToText(std::string_view html) const { return zv::EmotionHtmlToText(html); }

std::string TPublicRes::GroupColor(uint32_t group) const {
    // A group missing from the table gives an empty string, not an error.
    const TStyleColor *c = GroupColors.Find(group);
    return c ? c->Color : std::string();
}

}  // namespace zv
