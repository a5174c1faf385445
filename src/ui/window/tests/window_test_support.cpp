#include "ui/window/tests/window_test_support.h"

#include "platform/resources.h"
#include "skin/skin_log.h"

std::string CatalogDocument(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lang>\n" + items + "</Lang>\n";
}

void LoadCatalogue(LangCatalog& catalogue, const std::string& extraItems) {
    std::string document(FindEmbeddedResource(LangCatalog::kResourceType, LangCatalog::kResourceId));
    const auto end = document.rfind("</Lang>");
    if (end != std::string::npos) {
        document.insert(end, extraItems);
    }
    catalogue.loadLangXML(u"Velmora", document);
}

HeadlessWindows::HeadlessWindows() {
    ui_ = std::make_unique<SkinUi>(std::make_unique<HeadlessBackend>());
    ui_->SetResourceZip(FindEmbeddedResource(u"ZIPRES", 133));
    driver_ = std::make_unique<HeadlessDriver>(*ui_);
}

HeadlessWindows::~HeadlessWindows() {
    driver_.reset();
    ui_.reset();
    CloseSkinLog();
}
