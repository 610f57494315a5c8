// The groups of files the generator makes, each into the staging output.
#pragma once

#include <QImage>

#include "tools/assets/Output.h"

namespace zv::assets {

QImage GiftIcon(int id, int size, double phase);

void MakeImageStrips(Output &out);
void MakeBadges(Output &out);
void MakeWelcomeBanners(Output &out);
void MakeFaces(Output &out);
void MakeEmoticons(Output &out);
void MakeGiftPictures(Output &out);
void MakeSeals(Output &out);
void MakeMagicEmotionPictures(Output &out);
void MakeGamePictures(Output &out);
void MakeAcclaimPictures(Output &out);
void MakeWindowPictures(Output &out);

// Movies, sounds, fireworks, catalogues and the web server's pictures (Media.cpp).
void MakeMovies(Output &out);
void MakeSounds(Output &out);
void MakeFireworks(Output &out);
void MakeCatalogues(Output &out);
void MakeWebPictures(Output &out);

}  // namespace zv::assets
