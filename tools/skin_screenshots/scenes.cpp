/*
 * The list of skin scenes. Each scene names a picture, a window class and a skin, and optionally a
 * function that puts the created window into a state by finding controls by name and setting text,
 * values, visibility or size. ShowOnly switches the main window between its page containers so
 * that exactly one of them shows, and one scene also names a second window to show over the first.
 */
#include "scenes.h"

#include "skin/control.h"

namespace {

// Shows the named container and hides the other four listed. Names the skin lacks are skipped.
void ShowOnly(SkinWindow& window, const char16_t* page) {
    for (const char16_t* name :
         {u"lay_before", u"lay_download", u"lay_after", u"lay_failed", u"lay_license"}) {
        if (Control* control = window.FindControl(name)) {
            // Compares the text, not the pointers, through u16string_view.
            control->SetVisible(name == std::u16string_view(page));
        }
    }
}

}  // namespace

std::vector<Scene> SkinScenes() {
    // clang-format off
    return {
        {"main.png", u"KIV", u"skin.xml", nullptr},
        {"main-settings-open.png", u"KIV", u"skin.xml",
         [](SkinWindow& window) {
             // The controls named in these functions are used without a null check, so each one
             // must exist in its skin.
             window.FindControl(u"cbx_agree")->SetFixedWidth(16);
             window.FindControl<EditControl>(u"edit_install_dir")->SetText(u"/opt/Velmora/Product");
             // The folder row shows; the language row is hidden, as the window does.
             window.FindControl(u"lbl_language")->SetVisible(false);
             window.FindControl(u"cmb_language")->SetVisible(false);
             // Enlarges the client area so the opened settings rows fit.
             window.ResizeClient(600, 440);
         }},
        {"main-progress.png", u"KIV", u"skin.xml",
         [](SkinWindow& window) {
             // The caption container is hidden separately because ShowOnly covers only the page
             // containers.
             ShowOnly(window, u"lay_download");
             window.FindControl(u"lay_caption")->SetVisible(false);
             window.FindControl<ProgressControl>(u"progress_download")->SetValue(40);
             window.FindControl(u"lbl_progress_tip")->SetText(u"Downloading... 2 minutes left");
             window.FindControl(u"lbl_progress_value")->SetText(u"40%");
         }},
        {"main-finish.png", u"KIV", u"skin.xml",
         [](SkinWindow& window) {
             ShowOnly(window, u"lay_after");
             window.FindControl(u"btn_run")->SetText(u"Run");
             window.FindControl(u"edit_package")->SetText(u"Offline installer: /root/Downloads/product_setup.run");
         }},
        {"main-failure.png", u"KIV", u"skin.xml",
         [](SkinWindow& window) {
             ShowOnly(window, u"lay_failed");
             window.FindControl(u"lbl_install_failed")->SetText(u"Installation failed");
             window.FindControl(u"lbl_tip1")->SetText(u"If the installation failed, please try:");
             window.FindControl(u"lbl_tip2")->SetText(u"1. Check the network connection");
             window.FindControl(u"lbl_tip3")->SetText(u"2. Check the free disk space");
             window.FindControl(u"btn_download_pkg")->SetText(u"3. Download the full installer");
             window.FindControl(u"lbl_contact")->SetText(u"Tell us how to reach you:");
             window.FindControl<EditControl>(u"edit_contact")->SetPlaceholder(u"e-mail or phone");
             window.FindControl<EditControl>(u"edit_remark")->SetPlaceholder(u"What happened?");
             window.FindControl(u"btn_help")->SetText(u"Get help");
             window.FindControl(u"btn_send_report")->SetText(u"Send report");
         }},
        {"main-licence.png", u"KIV", u"skin.xml",
         [](SkinWindow& window) {
             // Shown without ShowOnly, so the start page's other containers keep their state while
             // the folder and language rows are hidden.
             window.FindControl(u"lay_license")->SetVisible(true);
             for (const char16_t* name : {u"lbl_language", u"cmb_language", u"lbl_install_dir", u"lbl_folder_bk",
                                          u"btn_select_dir", u"edit_install_dir"}) {
                 window.FindControl(name)->SetVisible(false);
             }
             // The taller client area makes room for the licence container.
             window.ResizeClient(600, 536);
         }},
        {"mask.png", u"kiv_mask", u"mask.xml", nullptr},
        {"main-progress-under-mask.png", u"KIV", u"skin.xml",
         [](SkinWindow& window) {
             // This scene's last two arguments name the mask skin that is shown over the progress
             // page.
             ShowOnly(window, u"lay_download");
             window.FindControl(u"lay_caption")->SetVisible(false);
             window.FindControl<ProgressControl>(u"progress_download")->SetValue(70);
             window.FindControl(u"lbl_progress_value")->SetText(u"70%");
         },
         u"kiv_mask", u"mask.xml"},
        {"messagebox.png", u"kiv_messagebox", u"messagebox.xml", nullptr},
        {"messagebox-buttons.png", u"kiv_messagebox", u"messagebox.xml",
         [](SkinWindow& window) {
             window.FindControl(u"lbl_title")->SetText(u"Warning");
             window.FindControl(u"edit_content")->SetText(u"Do you really want to cancel the installation?");
             // Both buttons are made visible before their captions are set.
             for (const char16_t* name : {u"btn_ok", u"btn_cancel"}) {
                 window.FindControl(name)->SetVisible(true);
             }
             window.FindControl(u"btn_ok")->SetText(u"OK");
             window.FindControl(u"btn_cancel")->SetText(u"Cancel");
             // Sized so the longer question and both buttons fit.
             window.ResizeClient(250, 284);
         }},
        {"privacybox.png", u"kiv_privacybox", u"privacybox.xml", nullptr},
    };
    // clang-format on
}
