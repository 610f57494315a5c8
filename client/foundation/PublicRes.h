// The resource hub: one per program, made by the main hall window before anything else and freed
// last. Holds the pictures and catalogues every window draws from.
#pragma once

#include <QImage>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "client/foundation/Catalogues.h"
#include "client/foundation/DataFiles.h"
#include "client/foundation/HashList.h"

class QMovie;

namespace zv {

// Same-size pictures cut from one strip or added one by one.
class TImageList {
public:
    int Width() const { return width_; }
    int Height() const { return height_; }
    size_t Count() const { return images_.size(); }
    const QImage &At(size_t i) const { return images_.at(i); }
    void Clear();
    void SetSize(int width, int height);
    // pixels of the transparent colour become clear
    void Add(const QImage &image, QRgb transparent);
    void Add(const QImage &image);

private:
    int width_ = 16, height_ = 16;
    std::vector<QImage> images_;
};

// Cuts a bitmap h pixels high into h x h squares from left to right, each with its top-left pixel's
// colour made transparent. A missing or unreadable file leaves the list empty.
bool LoadImageStrip(const std::string &path, TImageList &list);

class TPublicRes {
public:
    static constexpr int kUserGroupPictures = 39;
    static constexpr int kFaces = 81;

    explicit TPublicRes(std::string app_title);
    ~TPublicRes();
    TPublicRes(const TPublicRes &) = delete;
    TPublicRes &operator=(const TPublicRes &) = delete;

    // The one hub, while it exists.
    static TPublicRes *Instance();

    std::string AppTitle;
    std::string ProgramDir;
    TImageList AVSendImages, AVRecvImages, MicStateImages, FaceImages;
    std::array<std::unique_ptr<QMovie>, kUserGroupPictures> UserGroupPictures;
    TFireworksPrices FireworksPrices;
    THashList<TGift> Gifts;
    THashList<TGame> Games;
    THashList<TSealItem> Seals;
    THashList<TMyCar> Cars;
    THashList<TAccalimItem> Acclaims;
    THashList<TMagicEmotion> MagicEmotions;
    THashList<TStyleColor> GroupColors;
    std::vector<std::string> MessageFilter;
    std::string HorsePage;

    // Loaders; the lazy ones read only while their catalogue is empty.
    void LoadGifts();
    void EnsureGifts();
    void LoadSeals();
    void EnsureSeals();
    void LoadMagicEmotions();
    void EnsureMagicEmotions();
    void LoadGames();
    void LoadCars();
    void LoadAcclaims();
    void LoadGroupColors();
    void LoadMessageFilter();

    std::string EmotionTextToHtml(std::string_view text) const;
    std::string EmotionHtmlToText(std::string_view html) const;
    // the group's colour text, or empty when the table has none
    std::string GroupColor(uint32_t group) const;

private:
    std::string Path(std::string_view relative) const;
};

}  // namespace zv
