// What the screenshots program renders: one scene per picture, a window of the embedded skins put into a
// state before it is photographed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "skin/skin_window.h"

class SkinUi;

struct Scene {
    Scene(std::string file_, std::u16string className_, std::u16string skinFile_,
          std::function<void(SkinWindow&)> prepare_ = nullptr, std::u16string overClassName_ = {},
          std::u16string overSkinFile_ = {})
        : file(std::move(file_)),
          className(std::move(className_)),
          skinFile(std::move(skinFile_)),
          prepare(std::move(prepare_)),
          overClassName(std::move(overClassName_)),
          overSkinFile(std::move(overSkinFile_)) {}

    std::string file;  // the picture's name in the output folder
    std::u16string className;
    std::u16string skinFile;
    // Puts the created window into the scene's state; null shows it as its skin gives it.
    std::function<void(SkinWindow&)> prepare;
    // A window of this class and skin shown over the first at its corner, owned by it (the mask window over
    // the progress page); the picture is the first window's area as the screen shows it.
    std::u16string overClassName;
    std::u16string overSkinFile;
};

// The windows as their skins give them, and the main window's containers shown one at a time.
std::vector<Scene> SkinScenes();

// The installer's own pages (start page folded and open, licence view, progress, finish, failure, the
// close question and the privacy box), drawn by the window logic and photographed into folder after the
// skin scenes; false when one of them could not be reached or saved.
bool RenderWindowLogicPages(SkinUi& ui, const std::string& folder);

// Runs the main loop for a while: the first frame, the pages of the browsers and their frames.
void Settle(int milliseconds);
// Writes the screen's picture of the window (and of what lies above it) as folder/file.
bool SavePicture(SkinWindow& window, const std::string& folder, const std::string& file);
