#include "server/projects.hpp"

#include <gtest/gtest.h>

namespace fw::server {
namespace {

using nlohmann::json;

json parse(std::string_view text) { return json::parse(text); }

TEST(ProjectItems, OnlyATextIdMakesAnItem) {
  struct Case {
    const char* element;
    std::optional<ProjectItem> want;
  } cases[] = {
      {R"({"id":"p1"})", ProjectItem{"p1", "(unnamed)"}},
      {R"({"id":"p1","name":""})", ProjectItem{"p1", ""}},
      {R"({"id":" p1 ","name":" Web "})", ProjectItem{" p1 ", " Web "}},  // both unchanged
      {R"({"id":"","name":"x"})", ProjectItem{"", "x"}},
      {R"({"id":"p1","name":7})", ProjectItem{"p1", "(unnamed)"}},
      {R"({"id":"p1","name":null})", ProjectItem{"p1", "(unnamed)"}},
      {R"({"id":5,"name":"x"})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({"name":"x"})", std::nullopt},
      {R"(["p1","x"])", std::nullopt},
      {R"("p1")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_project_item(parse(c.element)), c.want) << c.element;

  EXPECT_EQ(parse_project_list(parse(R"([{"id":"a"},{"id":1},"b",{"id":"c","name":"C"}])")),
            (std::vector<ProjectItem>{{"a", "(unnamed)"}, {"c", "C"}}));
  for (const char* other : {R"({"items":[{"id":"a"}]})", "null", R"("a")", "3"})
    EXPECT_TRUE(parse_project_list(parse(other)).empty()) << other;
  EXPECT_EQ(serialize_project_items({{"b", "B"}, {"a", ""}}).dump(),
            R"([{"id":"b","name":"B"},{"id":"a","name":""}])");
}

TEST(Tasks, FieldsAreTrimmedTextsWithFallbacksAndDefaults) {
  struct Case {
    const char* element;
    std::optional<Task> want;
  } cases[] = {
      {R"({"id":"t1"})", Task{"t1", std::nullopt, "(unnamed)", std::nullopt, "todo", std::nullopt}},
      {R"({"id":" t1 ","projectId":" p ","name":" N ","description":" d ","status":" Done ",)"
       R"("updatedAt":" 2026-01-02 "})",
       Task{"t1", "p", "N", "d", "Done", "2026-01-02"}},  // status and time passed on as they are
      {R"({"id":"t1","projectId":"   ","project_id":"p2","updatedAt":5,"updated_at":"u"})",
       Task{"t1", "p2", "(unnamed)", std::nullopt, "todo", "u"}},
      {R"({"id":"t1","projectId":"p1","project_id":"p2","updatedAt":"a","updated_at":"b"})",
       Task{"t1", "p1", "(unnamed)", std::nullopt, "todo", "a"}},
      {R"({"id":"t1","name":"  ","status":"\t\n","description":""})",
       Task{"t1", std::nullopt, "(unnamed)", std::nullopt, "todo", std::nullopt}},
      {R"({"id":"t1","name":7,"status":null,"description":["d"],"projectId":{"id":"p"}})",
       Task{"t1", std::nullopt, "(unnamed)", std::nullopt, "todo", std::nullopt}},
      // Unicode white space around a value is trimmed too (no-break space,
      // ideographic space).
      {"{\"id\":\"\u00a0t1\u3000\",\"name\":\"\u2003N\"}",
       Task{"t1", std::nullopt, "N", std::nullopt, "todo", std::nullopt}},
      {R"({"id":"   "})", std::nullopt},
      {R"({"id":""})", std::nullopt},
      {R"({"id":42})", std::nullopt},
      {R"({"name":"x"})", std::nullopt},
      {R"([{"id":"t1"}])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_task(parse(c.element)), c.want) << c.element;
}

TEST(Tasks, ListKeepsTheOrderAndDropsWhatGivesNoTask) {
  auto list = parse_task_list(parse(R"([{"id":"b"},{"id":" "},7,null,{"id":"a"},[{"id":"c"}]])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "b");
  EXPECT_EQ(list[1].id, "a");
  for (const char* other : {R"({"items":[{"id":"a"}]})", R"({"id":"a"})", "null", "\"a\""})
    EXPECT_TRUE(parse_task_list(parse(other)).empty()) << other;
}

TEST(Tasks, SerializedWithSnakeCaseKeysInOrderAndNulls) {
  EXPECT_EQ(serialize_task({"t1", std::nullopt, "N", std::nullopt, "todo", std::nullopt}).dump(),
            R"({"id":"t1","project_id":null,"name":"N","description":null,"status":"todo",)"
            R"("updated_at":null})");
  EXPECT_EQ(serialize_task({"t1", "p", "N", "d", "done", "u"}).dump(),
            R"({"id":"t1","project_id":"p","name":"N","description":"d","status":"done",)"
            R"("updated_at":"u"})");
}

TEST(NewTasks, ValuesAreCheckedTrimmedAndLowerCased) {
  const std::string name500 = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "\u8a9e";  // three bytes each
    return s;
  }();
  struct Case {
    std::string name;
    std::optional<std::string> description;
    std::string status;
    std::optional<NewTask> want;
    std::string error;
  } cases[] = {
      {" Write ", " notes ", " In_Progress ", NewTask{"Write", "notes", "in_progress"}, ""},
      {"Write", "   ", "TODO", NewTask{"Write", std::nullopt, "todo"}, ""},
      {"Write", std::nullopt, "done", NewTask{"Write", std::nullopt, "done"}, ""},
      {"\u3000" + name500 + " ", std::nullopt, "todo", NewTask{name500, std::nullopt, "todo"}, ""},
      {name500 + "x", std::nullopt, "todo", std::nullopt, "that name is too long"},
      {"   ", std::nullopt, "closed", std::nullopt, "a task needs a name"},
      {"", std::nullopt, "todo", std::nullopt, "a task needs a name"},
      {"Write", std::nullopt, "closed", std::nullopt, "unsupported status: closed"},
      {"Write", std::nullopt, " Closed ", std::nullopt, "unsupported status:  Closed "},
      {"Write", std::nullopt, "in progress", std::nullopt, "unsupported status: in progress"},
      {"Write", std::nullopt, "", std::nullopt, "unsupported status: "},
  };
  for (const auto& c : cases) {
    auto got = check_new_task(c.name, c.description, c.status);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().display();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().chain(), std::vector<std::string>{c.error});
    }
  }

  EXPECT_EQ(new_task_body({"N", "d", "done"}), R"({"description":"d","name":"N","status":"done"})");
  EXPECT_EQ(new_task_body({"N \"1\"", std::nullopt, "todo"}),
            R"({"name":"N \"1\"","status":"todo"})");
}

TEST(NewTasks, RefusalTextByStatusAndDetail) {
  const std::string path = "/projects/p1/tasks";
  const std::string long_detail = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += (i < 300 ? "\u00e9" : "x");
    return s;
  }();
  const std::string first300 = long_detail.substr(0, 600);  // 300 two-byte characters
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {403, R"({"detail":" no access "})", "no access"},
      {403, "{}", "you are not allowed to create tasks in this project"},
      {404, R"({"title":"gone"})", "gone"},
      {404, "", "project not found for this workspace"},
      {409, R"({"message":"archived on Monday"})", "archived on Monday"},
      {409, "not json", "this project is archived \u2014 restore it or pick another"},
      {422, R"({"detail":"name too short"})", "name too short"},
      {422, R"(["detail"])", "the server refused these values"},
      // The first of detail, title and message that holds a text decides,
      // even when that text is blank; other kinds are passed over.
      {409, R"({"detail":"","message":"m"})",
       "this project is archived \u2014 restore it or pick another"},
      {409, R"({"detail":5,"title":"T","message":"m"})", "T"},
      {409, R"({"detail":null,"title":{"x":1},"message":" m "})", "m"},
      {409, "{\"detail\":\"" + long_detail + "\"}", first300},
      // A body the strict reader refuses (a key twice) carries no detail.
      {409, R"({"detail":"a","detail":"b"})",
       "this project is archived \u2014 restore it or pick another"},
      {500, "{}", "HTTP 500 on POST /projects/p1/tasks"},
      {500, R"({"message":" boom "})", "HTTP 500 on POST /projects/p1/tasks: boom"},
      {400, R"({"detail":"bad"})", "HTTP 400 on POST /projects/p1/tasks: bad"},
      {302, "", "HTTP 302 on POST /projects/p1/tasks"},
      {799, "{}", "HTTP 799 on POST /projects/p1/tasks"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(task_refusal_text(c.status, c.body, path), c.want) << c.status << " " << c.body;
}

TEST(ProjectTasksPath, TheIdIsOneEncodedSegment) {
  EXPECT_EQ(project_tasks_path("p1"), "/projects/p1/tasks");
  EXPECT_EQ(project_tasks_path(""), "/projects//tasks");
  EXPECT_EQ(project_tasks_path("../me?x#y"), "/projects/..%2Fme%3Fx%23y/tasks");
  EXPECT_EQ(project_tasks_path(".."), "/projects/%2E%2E/tasks");
}

}  // namespace
}  // namespace fw::server
