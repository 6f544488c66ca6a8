// The host's half of the chrome.webview exchange (shell/win/bridge.js is the
// page's, tested in Chromium): the page's messages read with their limits,
// replies, events, opens and drops written as the page reads them, and
// bound calls run off the calling thread.
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "shell/win/bridge_messages.h"

namespace {

using shell::Json;
using shell::win::PageMessage;

TEST(BridgeMessages, ThePagesMessagesAreReadWithTheirLimits) {
    struct Case {
        std::string json;
        PageMessage::Kind kind;
        std::string id, method;
        Json args;
        bool flag;
    };
    const std::string longId(65, 'x');
    const std::vector<Case> cases = {
        {R"({"kind":"call","id":"s-1","method":"SaveGeneratedFile","args":"[\"发票.pdf\",\"JVBERg==\",\"pdf\"]"})",
         PageMessage::Kind::Call, "s-1", "SaveGeneratedFile", Json::array({"发票.pdf", "JVBERg==", "pdf"}), false},
        {R"({"kind":"call","id":"s-2","method":"CheckAppUpdate","args":"[]"})", PageMessage::Kind::Call, "s-2",
         "CheckAppUpdate", Json::array(), false},
        {R"({"kind":"onTop","id":"s-3","flag":true})", PageMessage::Kind::OnTop, "s-3", "", Json::array(), true},
        {R"({"kind":"onTop","id":"s-4","flag":"yes"})", PageMessage::Kind::OnTop, "s-4", "", Json::array(), false},
        {R"({"kind":"drop","id":"s-5"})", PageMessage::Kind::Drop, "s-5", "", Json::array(), false},
        // Invalid: the reply, when there is an id, says so.
        {R"({"kind":"call","id":"s-6","method":"X","args":"{\"not\":\"a list\"}"})", PageMessage::Kind::Invalid, "s-6",
         "", Json::array(), false},
        {R"({"kind":"call","id":"s-7","method":"X","args":["not text"]})", PageMessage::Kind::Invalid, "s-7", "",
         Json::array(), false},
        {R"({"kind":"call","id":"s-8","method":"X","args":"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]"})",
         PageMessage::Kind::Invalid, "s-8", "", Json::array(), false},
        {R"({"kind":"paint","id":"s-9"})", PageMessage::Kind::Invalid, "s-9", "", Json::array(), false},
        {R"({"kind":"call","method":"X","args":"[]"})", PageMessage::Kind::Invalid, "", "", Json::array(), false},
        {R"({"kind":"call","id":")" + longId + R"(","method":"X","args":"[]"})", PageMessage::Kind::Invalid, "", "",
         Json::array(), false},
        {R"(["kind","call"])", PageMessage::Kind::Invalid, "", "", Json::array(), false},
        {"not json", PageMessage::Kind::Invalid, "", "", Json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const PageMessage m = shell::win::parsePageMessage(c.json);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(m.method, c.method);
        EXPECT_EQ(m.args, c.args);
        EXPECT_EQ(m.flag, c.flag);
    }
}

TEST(BridgeMessages, TheHostsMessagesAreWhatThePageReads) {
    EXPECT_EQ(shell::win::replyMessage("s-1", Json{{"hasUpdate", false}}),
              R"({"kind":"reply","id":"s-1","result":"{\"hasUpdate\":false}"})");
    EXPECT_EQ(shell::win::replyMessage("s-2", ov::Error("提交失败: 网络请求失败")),
              R"({"kind":"reply","id":"s-2","error":"提交失败: 网络请求失败"})");
    EXPECT_EQ(shell::win::eventMessage("update-progress", Json{{"percentage", 42}}),
              R"({"kind":"event","name":"update-progress","payload":{"percentage":42}})");
    EXPECT_EQ(shell::win::openMessage({"C:\\发票\\一.pdf"}), R"({"kind":"open","paths":["C:\\发票\\一.pdf"]})");
    EXPECT_EQ(shell::win::dropReply("s-3", {"C:\\拖入\\a.pdf", "D:\\b.ofd"}),
              R"({"kind":"reply","id":"s-3","result":"[\"C:\\\\拖入\\\\a.pdf\",\"D:\\\\b.ofd\"]"})");
}

TEST(BridgeMessages, CallsRunOffTheCallingThreadAndAnswerWithTheirOutcome) {
    std::map<std::string, shell::BoundMethod> methods;
    methods["Echo"] = [](const Json& args) -> ov::Result<Json> {
        return Json{{"args", args}, {"thread", std::hash<std::thread::id>{}(std::this_thread::get_id())}};
    };
    methods["Fails"] = [](const Json&) -> ov::Result<Json> { return ov::Error("保存文件失败: 磁盘已满"); };
    methods["Throws"] = [](const Json&) -> ov::Result<Json> { throw std::runtime_error("bad_alloc"); };
    const auto run = [&](const std::string& json) {
        // The call's thread owns the promise: with a promise on this stack, get() could return while
        // set_value was still waking us, and the promise would be destroyed under the thread's feet.
        auto reply = std::make_shared<std::promise<std::string>>();
        auto answer = reply->get_future();
        shell::win::runCall(methods, shell::win::parsePageMessage(json),
                            [reply](std::string text) { reply->set_value(std::move(text)); });
        return answer.get();
    };
    const Json echoed = Json::parse(Json::parse(run(R"({"kind":"call","id":"a","method":"Echo","args":"[1,\"二\"]"})"))["result"].get<std::string>());
    EXPECT_EQ(echoed["args"], Json::array({1, "二"}));
    EXPECT_NE(echoed["thread"].get<std::size_t>(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
    EXPECT_EQ(run(R"({"kind":"call","id":"b","method":"Fails","args":"[]"})"),
              R"({"kind":"reply","id":"b","error":"保存文件失败: 磁盘已满"})");
    EXPECT_EQ(run(R"({"kind":"call","id":"c","method":"Throws","args":"[]"})"),
              R"({"kind":"reply","id":"c","error":"bad_alloc"})");
    EXPECT_EQ(run(R"({"kind":"call","id":"d","method":"Missing","args":"[]"})"),
              R"({"kind":"reply","id":"d","error":"未知的方法: Missing"})");
}

}  // namespace
