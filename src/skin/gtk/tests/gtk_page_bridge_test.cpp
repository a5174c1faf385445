// Script between the window logic and the pages of a browser control on WebKitGTK: the host object that
// a control offers (in the top-level document of the origin the control was sent to, answered at once
// while the page waits, failing calls thrown in the page), what frames, other origins and hostile request
// bodies get, the pages of a control without a host object, and calls of a page's global function.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "foundation/text_convert.h"
#include "gtk_test_support.h"
#include "skin/gtk/webkit_view.h"
#include "testing/loopback_server.h"

namespace {

// Offers "Echo" (answers "echo:" and its last argument; fails without one) and "Refuse" (always fails).
class ScriptedBrowser : public BrowserControl {
  public:
    std::vector<std::u16string> ExternalMethods() const override { return {u"Echo", u"Refuse"}; }
    std::optional<std::u16string> CallExternal(std::u16string_view method,
                                               const std::vector<std::u16string>& arguments) override {
        calls.emplace_back(method);
        if (method != u"Echo" || arguments.empty()) {
            return std::nullopt;
        }
        return u"echo:" + arguments.back();
    }
    std::vector<std::u16string> calls;
};

// The banner offers the host object; the licence area is a plain browser.
class BridgeWindow : public TestWindow {
  public:
    using TestWindow::TestWindow;
    std::unique_ptr<Control> CreateControl(std::u16string_view typeName) override {
        if (typeName != u"WebBrowserEx") {
            return nullptr;
        }
        if (browsers_++ == 0) {
            return std::make_unique<ScriptedBrowser>();
        }
        return std::make_unique<BrowserControl>();
    }

  private:
    int browsers_ = 0;
};

// A web server on loopback with a page for each path (404 for the rest).
using Pages = std::map<std::string, std::string>;

class PageServer {
  public:
    explicit PageServer(Pages pages)
        : server_([pages = std::move(pages)](ServerConnection& connection) {
              const std::string request = connection.ReadRequest();
              const std::size_t start = request.find(' ') + 1;
              const std::string path = request.substr(start, request.find(' ', start) - start);
              const auto page = pages.find(path);
              const std::string body = page != pages.end() ? page->second : "missing";
              connection.Send(
                  std::string(page != pages.end() ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                  "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
          }) {}
    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::u16string WideUrl(const std::string& path) const { return server_.WideUrl(path); }

  private:
    LoopbackServer server_;
};

// Script that sends a synchronous request to the bridge's scheme, as a page of its own may write it, and
// gives "status:answer" or "threw".
std::string RawBridgeCall(const std::string& address) {
    return "(function () { try { var r = new XMLHttpRequest(); r.open('POST', '" + address +
           "', false); r.send('x'); return r.status + ':' + r.responseText; } catch (e) { return 'threw'; } "
           "})()";
}

// What a call gives in the page: its value, or "threw: " and the error's message.
std::string PageCall(BrowserControl& browser, const std::string& call) {
    return EvaluateInPage(browser, "(function () { try { return String(" + call +
                                       "); } catch (e) { return 'threw: ' + e.message; } })()");
}

class GtkPageBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ShowWithLicenceArea(skin_, window_));
        banner_ = window_.FindControl<ScriptedBrowser>(u"web_banner");
        licence_ = window_.FindControl<BrowserControl>(u"web_license");
        ASSERT_NE(banner_, nullptr);
        ASSERT_NE(licence_, nullptr);
        banner_->SetListener(&bannerEvents_);
        licence_->SetListener(&licenceEvents_);
    }
    void TearDown() override {
        banner_->SetListener(nullptr);
        licence_->SetListener(nullptr);
    }

    std::u16string PageUrl(const std::string& name, const std::string& html) {
        return FilePage(skin_, name, html);
    }
    void Load(BrowserControl& browser, RecordingBrowserListener& events, const std::u16string& url,
              std::size_t documents = 1) {
        events.completed.clear();
        browser.Navigate(url);
        ASSERT_TRUE(RunUntil([&] { return events.completed.size() >= documents; }, 20000));
    }

    GtkSkin skin_;
    BridgeWindow window_{u"KIV", u"skin.xml"};
    ScriptedBrowser* banner_ = nullptr;
    BrowserControl* licence_ = nullptr;
    RecordingBrowserListener bannerEvents_;
    RecordingBrowserListener licenceEvents_;
};

TEST_F(GtkPageBridgeTest, APageCallsTheHostObjectAndGetsItsAnswerAtOnce) {
    LoopbackServer server(AnswerWith(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 24\r\nConnection: close\r\n\r\n"
        "<html><body>b</body></html>"));
    // A file page and a page of a web server (another origin than the scheme's).
    for (const std::u16string& url :
         {PageUrl("page.html", "<html><body>page</body></html>"), server.WideUrl("/p")}) {
        SCOPED_TRACE(WideToUtf8(url));
        Load(*banner_, bannerEvents_, url);
        const struct {
            const char* call;
            const char* result;
        } cases[] = {
            {"window.external.Echo('caf\\u00e9 \"quoted\" \\\\ {json}')",
             "echo:caf\xC3\xA9 \"quoted\" \\ {json}"},
            {"window.external.Echo('')", "echo:"},
            {"window.external.Echo('first', 'last')", "echo:last"},
            {"window.external.Echo(null)", "echo:null"},
            {"window.external.Echo(42)", "echo:42"},
            // The text travels in the request's address: what an address gives meaning to stays text.
            {"window.external.Echo('a/b?c#d%e&f=g+h %20 \\u2028')", "echo:a/b?c#d%e&f=g+h %20 \xE2\x80\xA8"},
            {"window.external.Echo('x'.repeat(32768)).length", "32773"},
            {"window.external.Echo()", "threw: Object doesn't support property or method 'Echo'"},
            {"window.external.Echo('x'.repeat(32769))",
             "threw: Object doesn't support property or method 'Echo'"},
            {"window.external.Refuse('x')", "threw: Object doesn't support property or method 'Refuse'"},
            {"typeof window.external.Other", "undefined"},
            {"'Refuse' in window.external", "true"},
        };
        banner_->calls.clear();
        for (const auto& c : cases) {
            EXPECT_EQ(PageCall(*banner_, c.call), c.result) << c.call;
        }
        // Every call of a known method reached the control; the unknown name and the text over the bound
        // did not.
        EXPECT_EQ(banner_->calls.size(), 9U);
    }
}

TEST_F(GtkPageBridgeTest, FramesAndOtherOriginsAreRefusedAndTheirCompletionsAreNotReported) {
    // What a frame tries: the host object, the bridge's scheme on its own (the old and the present form of
    // a call, and a completion that names the page's address), each result handed to the page.
    const std::string frameScript =
        "<script>var tried = [typeof window.external, " + RawBridgeCall("kiv-bridge://host/call/1/Echo") +
        ", " + RawBridgeCall("kiv-bridge://host/call/0123456789abcdef0123456789abcdef/1/Echo?x") + ", " +
        RawBridgeCall("kiv-bridge://host/complete") +
        "]; try { tried.push(typeof top.external); } catch (e) { tried.push('no access'); }"
        "parent.postMessage(tried.join(','), '*');</script>";
    PageServer other(Pages{{"/frame", "<html><body>" + frameScript + "</body></html>"},
                           {"/away", "<html><body>away</body></html>"}});
    const std::string top =
        "<html><body><script>window.frameAnswers = []; addEventListener('message', function (e) { "
        "window.frameAnswers.push(e.data); });</script>"
        "<iframe src='" +
        other.Url("/frame") + "'></iframe><iframe src='/frame'></iframe></body></html>";
    PageServer site(Pages{{"/top", top}, {"/frame", "<html><body>" + frameScript + "</body></html>"}});
    const std::u16string page = site.WideUrl("/top");
    Load(*banner_, bannerEvents_, page);
    ASSERT_TRUE(RunUntil([&] { return PageCall(*banner_, "window.frameAnswers.length") == "2"; }, 10000));
    // Neither a frame of another origin nor one of the page's own gets the host object or an answer.
    EXPECT_EQ(PageCall(*banner_, "window.frameAnswers.sort().join(' | ')"),
              "undefined,403:,403:,403:,no access | undefined,403:,403:,403:,object");
    // The page itself is answered.
    EXPECT_EQ(PageCall(*banner_, "window.external.Echo('top')"), "echo:top");
    EXPECT_EQ(banner_->calls, std::vector<std::u16string>{u"Echo"});
    // Only the engine's completion of the top-level document counts: no frame's, none that a frame sent
    // (each frame's completion was answered, refused, before the frame's answers reached the page).
    EXPECT_TRUE(RunUntil(
        [&] { return PageCall(*banner_, "String(performance.timing.loadEventEnd > 0)") == "true"; }));
    PageCall(*banner_, "1");
    HandlePendingInput();
    EXPECT_EQ(bannerEvents_.completed, std::vector<std::u16string>{page});

    // The page leaves for another origin: the document there is not answered, however it asks.
    bannerEvents_.completed.clear();
    EvaluateInPage(*banner_, "location.href = '" + other.Url("/away") + "'");
    ASSERT_TRUE(RunUntil([&] { return !bannerEvents_.completed.empty(); }, 20000));
    EXPECT_EQ(PageCall(*banner_, "window.external.Echo('away')"),
              "threw: Object doesn't support property or method 'Echo'");
    EXPECT_EQ(banner_->calls.size(), 1U);
    // Sent there by the window, it is.
    Load(*banner_, bannerEvents_, other.WideUrl("/away"));
    EXPECT_EQ(PageCall(*banner_, "window.external.Echo('sent')"), "echo:sent");
}

TEST_F(GtkPageBridgeTest, NoRequestBodyReachesTheInstaller) {
    // Every kind of body that a page can give a request, to every form of the scheme's address; each
    // request ends somehow in the page, and the installer runs on.
    PageServer site(Pages{{"/hostile", "<html><body>hostile</body></html>"}});
    Load(*banner_, bannerEvents_, site.WideUrl("/hostile"));
    bannerEvents_.completed.clear();
    const std::string script = R"js(
        window.outcomes = null;
        var bodies = {
            blob: function () { return new Blob(['{"a":1}'], {type: 'text/plain'}); },
            bigBlob: function () { return new Blob([new Uint8Array(3 << 20)]); },
            formData: function () { var f = new FormData(); f.append('a', new Blob(['b'])); f.append('c', 'd'); return f; },
            arrayBuffer: function () { return new Uint8Array([1, 2, 3]).buffer; },
            typedArray: function () { return new Uint16Array(4); },
            searchParams: function () { return new URLSearchParams('a=1&b=2'); },
            text: function () { return 'x'; },
            stream: function () { return new ReadableStream({start: function (c) { c.enqueue(new Uint8Array([1])); c.close(); }}); }
        };
        var addresses = ['kiv-bridge://host/call/1/Echo', 'kiv-bridge://host/complete',
                         'kiv-bridge://host/call/0123456789abcdef0123456789abcdef/1/Echo?x'];
        var asked = [];
        Object.keys(bodies).forEach(function (kind) {
            addresses.forEach(function (address) {
                ['cors', 'no-cors'].forEach(function (mode) {
                    var options = {method: 'POST', mode: mode, body: bodies[kind]()};
                    if (kind === 'stream') { options.duplex = 'half'; }
                    var sent;
                    try { sent = fetch(address, options); } catch (e) { sent = Promise.reject(e); }
                    asked.push(sent.then(function (r) { return 'answered'; }, function () { return 'failed'; }));
                });
                try {
                    var request = new XMLHttpRequest();
                    request.open('POST', address, false);
                    request.send(bodies[kind]());
                } catch (e) {}
            });
        });
        Promise.all(asked).then(function (all) { window.outcomes = all.length; });
        'sent')js";
    EXPECT_EQ(EvaluateInPage(*banner_, script), "sent");
    ASSERT_TRUE(RunUntil([&] { return PageCall(*banner_, "window.outcomes") == "48"; }, 20000));
    EXPECT_TRUE(banner_->calls.empty());
    EXPECT_TRUE(bannerEvents_.completed.empty());
    // Still running, and still answering the page that the window sent it to.
    Load(*banner_, bannerEvents_, site.WideUrl("/hostile"));
    EXPECT_EQ(PageCall(*banner_, "window.external.Echo('alive')"), "echo:alive");
}

TEST_F(GtkPageBridgeTest, AControlWithoutAHostObjectGivesItsPagesNone) {
    const std::u16string page =
        PageUrl("plain.html", "<html><body><iframe src='frame2.html'></iframe></body></html>");
    PageUrl("frame2.html", "<html><body>frame</body></html>");
    Load(*licence_, licenceEvents_, page);
    EXPECT_EQ(PageCall(*licence_, "typeof window.external"), "undefined");
    // Nor can its page reach the scheme on its own: it is refused.
    EXPECT_EQ(
        PageCall(
            *licence_,
            "(function () { var r = new XMLHttpRequest(); r.open('POST', 'kiv-bridge://host/call/1/Echo', "
            "false); r.send('x'); return r.status + ':' + r.responseText; })()"),
        "403:");
    EXPECT_TRUE(banner_->calls.empty());
    // Once the page's load event has passed, its frame has loaded, and the engine has said so before it
    // answers the next script: a completion of the frame would have been heard.
    EXPECT_TRUE(RunUntil(
        [&] { return PageCall(*licence_, "String(performance.timing.loadEventEnd > 0)") == "true"; }));
    PageCall(*licence_, "1");
    HandlePendingInput();
    EXPECT_EQ(licenceEvents_.completed, std::vector<std::u16string>{page});
}

TEST_F(GtkPageBridgeTest, TheLogicCallsAGlobalFunctionOfThePage) {
    Load(*banner_, bannerEvents_,
         PageUrl("functions.html",
                 "<html><body><script>function Shout(text) { document.title = 'shout:' + text; }"
                 "function Fail() { throw new Error('page says no'); }</script></body></html>"));
    struct Outcome {
        std::optional<bool> ran;
        std::string error;
    };
    const auto call = [&](const char16_t* name, const std::u16string& argument) {
        Outcome outcome;
        banner_->CallPageFunction(name, argument, [&](bool ran, const std::u16string& error) {
            outcome.ran = ran;
            outcome.error = WideToUtf8(error);
        });
        RunUntil([&] { return outcome.ran.has_value(); }, 10000);
        return outcome;
    };
    const std::u16string text = u"{\"action\":\"x\",\"quote\":\"'\\\"\"}";
    Outcome shout = call(u"Shout", text);
    ASSERT_TRUE(shout.ran.has_value());
    EXPECT_TRUE(*shout.ran);
    EXPECT_EQ(EvaluateInPage(*banner_, "document.title"), "shout:" + WideToUtf8(text));

    Outcome missing = call(u"Missing", u"x");
    ASSERT_TRUE(missing.ran.has_value());
    EXPECT_FALSE(*missing.ran);
    EXPECT_NE(missing.error.find("Missing"), std::string::npos) << missing.error;

    Outcome failing = call(u"Fail", u"x");
    ASSERT_TRUE(failing.ran.has_value());
    EXPECT_FALSE(*failing.ran);
    EXPECT_NE(failing.error.find("page says no"), std::string::npos) << failing.error;
}

}  // namespace
