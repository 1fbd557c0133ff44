// The script bridge in the real program: answers as the page receives them, pages that tamper with
// built-ins or send what cannot be encoded, and a window that stays free while a command waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <thread>

#include "app_session.h"

namespace fs = std::filesystem;
using parlova::Json;
using parlova::testing::AppSession;

namespace {

// Creates the folders first, so an item folder can be written in one call.
void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Each test gets a freshly started program.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override { app.start(); }
    AppSession app;
};

// The file lists its keys in another order and lacks some of them. The page sees the program's
// fixed order, including the keys the program adds itself.
TEST_F(Bridge, AnswersReachThePageWithTheKeyOrderTheProgramWrites) {
    write(app.library_dir() / "abcdefghijk" / "meta.json",
          R"({"url":"https://example.invalid/v","duration":5,"channel":"c","title":"t","id":"abcdefghijk"})");
    auto keys = app.eval_js(R"(
      return window.__PARLOVA__.invoke('library').then((items) => items.map((i) => Object.keys(i).join(',')));)");
    EXPECT_EQ(keys, Json::array({"id,title,channel,duration,url,video,captions,bytes"}));

    // A large answer arrives whole, with quotes, escapes and line separators in its text.
    std::string title;
    while (title.size() < 40000) title += "a \"quoted\" back\\slash \u2028 line \u2029 para </script> 中文 ";
    write(app.library_dir() / "largelarge1" / "meta.json",
          Json({{"channel", "c"}, {"title", title}, {"id", "largelarge1"}}).dump());
    auto large = app.eval_js(R"(
      return window.__PARLOVA__.invoke('library').then((items) => items.map((i) => [Object.keys(i).join(','), i.title]));)");
    ASSERT_TRUE(large.is_array()) << large;
    std::map<std::string, std::string> titles;
    for (const auto& item : large) {
        EXPECT_EQ(item[0], "id,title,channel,duration,url,video,captions,bytes");
        // The two items are told apart by the first letter of their titles, since their order is
        // not checked here.
        titles[item[1].get<std::string>().substr(0, 1)] = item[1].get<std::string>();
    }
    EXPECT_EQ(titles["a"], title);
    EXPECT_EQ(titles["t"], "t");
}

// A library of one item whose title makes the `library` answer about `bytes` long.
std::string write_titled(const fs::path& library, std::size_t bytes, std::string_view words = "") {
    // Always writes to the same item folder, so each call replaces the previous large item and the
    // library keeps one item.
    std::string title;
    while (title.size() < bytes) title += fmt::format("a \"quoted\" back\\slash \u2028 line \u2029 para </script> 中文 {}", words);
    write(library / "largelarge1" / "meta.json", Json({{"channel", "c"}, {"title", title}, {"id", "largelarge1"}}).dump());
    return title;
}

TEST_F(Bridge, AnswersOnEitherSideOfTheHeldSizeArriveWholeInKeyOrderAndInCallOrder) {
    struct Case {
        const char* sentence;
        std::size_t title_bytes;
        std::string_view words;
    };
    // The title sizes are chosen to land under, just over and far over the size at which answers
    // are held and handed over by script. The last case adds a literal "__proto__" and an escape
    // sequence to the text.
    const Case cases[] = {
        {"an answer well under the held size is handed over as text", 20'000, ""},
        {"an answer just over the held size is handed over by a script", 70'000, ""},
        {"an answer of most of a MiB is handed over by a script", 800'000, ""},
        {"a large answer that names __proto__ is handed over as text by a script", 200'000, "__proto__ \\u0041"},
    };
    for (const auto& c : cases) {
        const std::string title = write_titled(app.library_dir(), c.title_bytes, c.words);
        // The large call leaves first; the small ones after it, answered and refused, must not
        // settle before it.
        auto r = app.eval_js(R"(
          const P = window.__PARLOVA__;
          const order = [];
          const large = P.invoke('library').then((items) => { order.push('library'); return items; });
          const small = [P.invoke('downloading'), P.invoke('nope').catch((e) => e)]
            .map((p, i) => p.then(() => { order.push('small ' + i); }));
          return Promise.all([large, ...small]).then(([items]) => ({
            order,
            keys: items.map((i) => Object.keys(i).join(',')),
            title: items.length === 1 ? items[0].title : null,
          }));)");
        // The small calls must settle after the large one, whichever way the large answer travels.
        ASSERT_TRUE(r.is_object()) << c.sentence << ": " << r;
        EXPECT_EQ(r["keys"], Json::array({"id,title,channel,duration,url,video,captions,bytes"})) << c.sentence;
        EXPECT_TRUE(r["title"] == title) << c.sentence;
        EXPECT_EQ(r["order"], Json::array({"library", "small 0", "small 1"})) << c.sentence;
    }
}

// A raw post returns a marker: '#' followed by 32 characters. The answer itself goes to the bridge
// script, and a normal invoke afterwards still gets the whole library.
TEST_F(Bridge, AHeldAnswerPostedByHandIsOnlyItsMarkerAndTheBridgeGoesOn) {
    write_titled(app.library_dir(), 200'000);
    // Posted by hand, the call's reply is the marker itself; the answer went to the bridge script.
    auto r = app.eval_js(R"(
      const channel = window.webkit.messageHandlers.parlova;
      return channel.postMessage('{"cmd":"library"}').then((marker) => ({ marker: marker[0], length: marker.length - 1 }));)");
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(r["marker"], "#");
    EXPECT_EQ(r["length"], 32);
    // The bridge still answers afterwards, and a held answer arrives as before.
    EXPECT_EQ(app.invoke("library").value.size(), 1u);
}

// The built-ins are replaced only after a zero-length timeout, so the driver's own call has
// returned first. They are restored before the script returns so the driver can read the result.
// The bridge must encode and decode without them.
TEST_F(Bridge, APageThatReplacesBuiltInsGetsAnswersAndTheProgramLivesOn) {
    // Replaced after the bridge started: its calls still leave whole and its answers still parse.
    // The driver uses them too: they are replaced once its call has returned, and come back before
    // the script ends.
    auto r = app.eval_js(R"(
      return (async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        const saved = [Array.from, Array.prototype.map, Array.prototype.join, Array.prototype[Symbol.iterator],
                       JSON.stringify, JSON.parse];
        Array.from = () => ['not a byte'];
        Array.prototype.map = () => { throw new Error('map'); };
        Array.prototype.join = () => 'joined by the page';
        Array.prototype[Symbol.iterator] = function* () { yield 'not a byte'; };
        JSON.stringify = () => '{"cmd":"oops"}';
        JSON.parse = () => 'parsed by the page';
        const P = window.__PARLOVA__;
        const out = {};
        const settle = async (name, call) => { try { out[name] = await call(); } catch (e) { out[name] = e; } };
        await settle('bytes', () => P.invoke('nope', new Uint8Array([1, 2, 3])));
        await settle('plain', () => P.invoke('downloading'));
        await settle('flag', () => P.invoke('flag', new Uint8Array([255])));
        Array.prototype[Symbol.iterator] = saved[3];
        Array.from = saved[0]; Array.prototype.map = saved[1]; Array.prototype.join = saved[2];
        JSON.stringify = saved[4]; JSON.parse = saved[5];
        return [out.bytes, out.plain, out.flag];
      })();)");
    ASSERT_TRUE(r.is_array()) << r;
    EXPECT_EQ(r[0], "command nope not found");
    // Either answer of "downloading" is accepted, as it depends on the program's state.
    EXPECT_TRUE(r[1] == false || r[1] == "not available yet") << r[1];
    EXPECT_EQ(r[2], "invalid args `id` for command `flag`: command flag expected a value for key id but the IPC "
                    "call used a bytes payload");

    // Messages written by hand straight into the channel are answered, never thrown past the handler.
    auto raw = app.eval_js(R"(
      const channel = window.webkit.messageHandlers.parlova;
      const sent = ['{"cmd":"nope","raw":["x", {}]}', '{"cmd":"nope","raw":[1e400]}', '{"cmd":', '',
                    { cmd: 'downloading', raw: ['x'] }, [1, 2], 7, null];
      return Promise.all(sent.map((m) => { try { return channel.postMessage(m).then(() => 'answered', (e) => e.message); }
                                          catch (e) { return 'thrown: ' + e; } }));)");
    ASSERT_TRUE(raw.is_array()) << raw;
    for (const auto& answer : raw) EXPECT_EQ(answer, "the call did not come through the app's bridge") << raw;
    EXPECT_EQ(app.invoke("nope").error, "command nope not found");
}

// Giving every object a "then" that never settles makes any object answer a thenable that awaiting
// it adopts. Calls with non-object answers must still settle. The property is deleted in the
// finally block, so the later library call and the driver see plain objects again.
TEST_F(Bridge, APageThatMakesEveryObjectAThenableHoldsUpNoAnswerButThoseItAdopts) {
    auto r = app.eval_js(R"(
      return (async () => {
        const P = window.__PARLOVA__;
        // A `then` that never settles: every object answer is now a thenable the caller's promise
        // adopts, as promises do; the answers after it must still arrive.
        Object.defineProperty(Object.prototype, 'then', { configurable: true, writable: true, value() {} });
        P.invoke('library');
        const out = [];
        try {
          out.push(String(await P.invoke('downloading')));
          out.push(await P.invoke('nope').catch((e) => e));
        } finally {
          delete Object.prototype.then;
        }
        const later = await P.invoke('library');
        out.push(Array.isArray(later));
        return out;
      })();)");
    ASSERT_TRUE(r.is_array()) << r;
    EXPECT_TRUE(r[0] == "false" || r[0] == "not available yet") << r;
    EXPECT_EQ(r[1], "command nope not found");
    EXPECT_EQ(r[2], true);
}

TEST_F(Bridge, AnEventPayloadWithAKeyProtoKeepsItAsAPlainMember) {
    auto r = app.eval_js(R"(
      return (async () => {
        const P = window.__PARLOVA__;
        let got;
        const arrived = new Promise((resolve) => { got = resolve; });
        await P.listen('download', (payload) => got([payload]));
        await P.emit('download', JSON.parse('{"__proto__":{"polluted":true},"kind":"x\\u0041"}'));
        const [payload] = await arrived;
        return { keys: Object.keys(payload), plain: Object.getPrototypeOf(payload) === Object.prototype,
                 polluted: 'polluted' in payload, kind: payload.kind };
      })();)");
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(r["keys"], Json::array({"__proto__", "kind"}));
    EXPECT_EQ(r["plain"], true);
    EXPECT_EQ(r["polluted"], false);
    EXPECT_EQ(r["kind"], "xA");
}

// Each value the bridge cannot send must reject the call at once with its own message, instead of
// reaching the program.
TEST_F(Bridge, CallsThePageCannotEncodeAreRejectedAtOnce) {
    auto r = app.eval_js(R"(
      const P = window.__PARLOVA__;
      const getter = {};
      Object.defineProperty(getter, 'id', { enumerable: true, get() { throw new Error('no id today'); } });
      const calls = [
        ['a function', () => P.invoke('flag', { id: () => 1 })],
        ['a symbol', () => P.invoke('flag', { id: Symbol('x') })],
        ['a symbol key', () => P.invoke('flag', { [Symbol('k')]: 1 })],
        ['a DOM node', () => P.invoke('flag', { id: document.body })],
        ['a throwing getter', () => P.invoke('flag', getter)],
        ['a proxy', () => P.invoke('flag', { id: new Proxy({}, {}) })],
        ['a command name that is an object', () => P.invoke({ toString() { return 'library'; } })],
        ['a bigint', () => P.invoke('flag', { id: 1n })],
        ['a number JSON cannot hold', () => P.invoke('flag', { at: NaN })],
        ['a map', () => P.invoke('flag', { id: new Map([[{}, 1]]) })],
      ];
      return Promise.all(calls.map(([what, call]) => call().then(() => [what, 'answered'], (e) => [what, e])));)");
    ASSERT_TRUE(r.is_array()) << r;
    const std::map<std::string, std::string> expected = {
        {"a function", "the call to flag cannot be sent: it holds a function"},
        {"a symbol", "the call to flag cannot be sent: it holds a symbol"},
        {"a symbol key", "the call to flag cannot be sent: it holds a key that is a symbol"},
        {"a DOM node", "the call to flag cannot be sent: it holds an object that is not plain data"},
        {"a throwing getter", "the call to flag cannot be sent: reading its arguments failed: no id today"},
        {"a proxy", "the call to flag cannot be sent: it holds an object that cannot be copied (a proxy or a "
                    "platform object)"},
        {"a command name that is an object",
         "the call to a command cannot be sent: it holds a command name that is not a string"},
        {"a bigint", "the call to flag cannot be sent: it holds a bigint"},
        {"a number JSON cannot hold", "the call to flag cannot be sent: it holds the number NaN"},
        {"a map", "the call to flag cannot be sent: it holds an object that is not plain data"},
    };
    // expected.at throws for a label that is not in the table, so an unexpected entry fails the
    // test.
    for (const auto& pair : r) EXPECT_EQ(pair[1], expected.at(pair[0])) << pair[0];
    // Members that are undefined are left out, as JSON leaves them out.
    EXPECT_EQ(app.invoke("flag", "{}").error, app.eval_js(R"(
      return window.__PARLOVA__.invoke('flag', { id: undefined }).catch((e) => e);)"));
}

// The page wraps postMessage on the channel, yet hears nothing, so the bridge posts through a
// reference the page cannot replace.
TEST_F(Bridge, ThePageCannotOverhearTheBridgesCalls) {
    auto seen = app.eval_js(R"(
      const channel = window.webkit.messageHandlers.parlova;
      const heard = [];
      const original = channel.postMessage;
      channel.postMessage = function (m) { heard.push(m); return original.call(this, m); };
      return window.__PARLOVA__.invoke('nope').catch(() => heard.length);)");
    EXPECT_EQ(seen, 0);
}

TEST_F(Bridge, TheWindowAnswersWhileACommandWaitsOnTheLibrary) {
    // A meta.json that is a FIFO with no writer: reading it waits, on whatever thread reads it.
    const fs::path fifo = app.library_dir() / "fifofifofif" / "meta.json";
    fs::create_directories(fifo.parent_path());
    // The FIFO is created with mode 0600. Any read of it blocks until a writer opens it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    app.eval_js(R"(
      window.__libraryDone = false;
      window.__PARLOVA__.invoke('library').finally(() => { window.__libraryDone = true; });
      return null;)");
    // The window's thread answers the event built-ins and runs the page's scripts meanwhile.
    auto r = app.eval_js(R"(
      return window.__PARLOVA__.emit('nobody-listens', 1).then(() => 'answered');)");
    EXPECT_EQ(r, "answered");
    // Let every reader that waits go on (the shelf may list the library too), until the call is answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (app.eval_js("return window.__libraryDone === true;") != true &&
           std::chrono::steady_clock::now() < deadline) {
        // Opening for writing with O_NONBLOCK fails while no reader is waiting, so the loop
        // retries every 20 ms. Each opening unblocks one reader with "{}" followed by end of file,
        // up to the 90 s deadline.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            (void)!::write(fd, "{}", 2);
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(app.eventually("window.__libraryDone === true"));
}

}  // namespace
