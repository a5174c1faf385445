// What the window tests share: a headless framework with the embedded skins on a private machine, and
// a catalogue made of given items.
#pragma once

#include <memory>
#include <string>

#include "skin/headless/headless_backend.h"
#include "skin/headless/headless_driver.h"
#include "skin/skin_ui.h"
#include "testing/logged_machine.h"
#include "ui/lang_catalog.h"

// A catalogue document of the given <item> elements.
std::string CatalogDocument(const std::string& items);
// A catalogue of the embedded Italian texts with the given items added (later items win).
void LoadCatalogue(LangCatalog& catalogue, const std::string& extraItems = "");

// The headless framework on this thread with the embedded skin archive, its log in the machine's
// temporary folder.
class HeadlessWindows {
  public:
    HeadlessWindows();
    ~HeadlessWindows();
    SkinUi& ui() { return *ui_; }
    HeadlessDriver& driver() { return *driver_; }
    HeadlessBackend& backend() { return static_cast<HeadlessBackend&>(ui_->Backend()); }

  private:
    std::unique_ptr<SkinUi> ui_;
    std::unique_ptr<HeadlessDriver> driver_;
};
