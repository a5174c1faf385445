#include "demo_pages.h"

namespace {

// 600 by 338 pixels, no scrolling. "opened" shows the installer's reply to the button's request;
// "invoked" shows the text of the installer's call, and window.appInvoked keeps it for whoever looks.
constexpr std::string_view kBanner = R"html(<!DOCTYPE html>
<html lang="it"><head><meta charset="utf-8"><title>Velmora Lumio</title>
<style>
  html, body { margin: 0; width: 600px; height: 338px; overflow: hidden; font-family: sans-serif; }
  body { background: linear-gradient(135deg, #0b3d91, #1398f0); color: #fff; }
  h1 { margin: 0; padding: 56px 40px 8px; font-size: 34px; }
  p { margin: 0; padding: 0 40px; font-size: 15px; }
  button { margin: 24px 40px 0; padding: 10px 22px; border: 0; border-radius: 18px; background: #fff;
           color: #0b3d91; font-size: 15px; cursor: pointer; }
  #opened, #invoked { position: absolute; left: 40px; right: 40px; font-size: 11px; color: #cfe6ff;
                      overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
  #opened { bottom: 34px; }
  #invoked { bottom: 16px; }
</style></head>
<body>
  <h1>Velmora Lumio 5</h1>
  <p>Tutte le tue foto e i tuoi video, in un solo posto.</p>
  <button id="more" onclick="openWelcome()">Scopri le novit&agrave;</button>
  <div id="opened"></div>
  <div id="invoked"></div>
<script>
  function openWelcome() {
    var request = JSON.stringify({action: 'VL_APP_OPEN_BROWSER', mode: 'h5_to_app',
                                  params: {}, url: location.origin + '/lumio/welcome.html'});
    var reply;
    try {
      reply = window.external.VLClientFunction(request);
    } catch (e) {
      reply = 'error: ' + e.message;
    }
    document.getElementById('opened').textContent = 'VLClientFunction: ' + reply;
    return reply;
  }
  function VLAppInvoke(text) {
    window.appInvoked = text;
    document.getElementById('invoked').textContent = 'VLAppInvoke: ' + text;
  }
</script>
</body></html>
)html";

constexpr std::string_view kLicence = R"html(<!DOCTYPE html>
<html lang="it"><head><meta charset="utf-8"><title>Contratto di licenza</title>
<style>
  body { margin: 8px 12px; font-family: sans-serif; font-size: 12px; color: #3c3c3c; }
  h2 { font-size: 14px; margin: 0 0 6px; }
  section { min-height: 132px; margin-bottom: 24px; }
</style></head>
<body>
  <section id="license">
    <h2>Contratto di licenza con l'utente finale</h2>
    <p>Installando Velmora Lumio accetti le condizioni di questo contratto. Il software viene concesso in
       licenza, non venduto. Puoi installarlo e usarlo su un numero qualsiasi di dispositivi di tua
       propriet&agrave;.</p>
    <p>Non &egrave; consentito decompilare, modificare o distribuire il software se non nei limiti
       previsti dalla legge.</p>
  </section>
  <section id="privacy">
    <h2>Informativa sulla privacy</h2>
    <p>Il programma di installazione invia dati anonimi sull'installazione (versione, lingua, esito) per
       migliorare il prodotto. Non raccogliamo file personali.</p>
    <p>Per domande scrivi a privacy@velmora.test.</p>
  </section>
</body></html>
)html";

}  // namespace

std::string_view DemoBannerPage() {
    return kBanner;
}

std::string_view DemoLicencePage() {
    return kLicence;
}
