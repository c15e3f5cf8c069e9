// The console and the error guard that every environment callback runs under.
#include "tests/page/EnvPage.h"

using qvtest::EnvPage;

PAGE_TEST(Console, LevelsJoinValuesWithBlanks) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "console.log('a', 1, null); console.info('i'); console.warn('x'); console.error('e', 2);"
      "console.debug('nothing');");
  EXPECT_EQ(env.lines(), (std::vector<std::string>{"a 1 null", "i", "warn: x", "error: e 2"}));
}

PAGE_TEST(Console, UnprintableArgumentThrowsToCaller) {
  EnvPage env;
  ENV_READY(env);
  EXPECT_EQ(env.run("try { console.log(Object.create(null)); 'no'; } catch (e) { e.name; }"), "TypeError");
  EXPECT_TRUE(env.lines().empty());
}

// A failing callback reaches the log with its name and message, then its
// stack, the shape of a failed script's error text.
PAGE_TEST(Guard, ReportsMessageAndStack) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "function explode() { throw new Error('boom'); }\n"
      "setTimeout(function timer() { explode(); }, 0);");
  env.tickAt(1);
  ASSERT_EQ(env.lines().size(), 1u);
  const std::string& line = env.lines()[0];
  EXPECT_EQ(line.rfind("error: Error: boom\n", 0), 0u) << line;
  EXPECT_NE(line.find("at explode"), std::string::npos) << line;
  EXPECT_NE(line.find("at timer"), std::string::npos) << line;
}

PAGE_TEST(Guard, ThrownValuesOfEveryKind) {
  struct Case {
    const char* thrown;
    const char* line;
  } cases[] = {
      {"'plain text'", "error: plain text"},
      {"42", "error: 42"},
      {"null", "error: null"},
      {"undefined", "error: undefined"},
      {"{ toString() { return 'custom'; } }", "error: custom"},
      {"{ toString() { return 'with stack'; }, stack: 'frames' }", "error: with stack\nframes"},
      {"{ toString() { return 'empty stack'; }, stack: '' }", "error: empty stack"},
      {"Object.create(null)", "error: (unprintable exception)"},
      {"{ toString() { throw new Error('no'); } }", "error: (unprintable exception)"},
      {"{ toString() { return 'bad stack'; }, get stack() { throw 1; } }", "error: bad stack"},
  };
  for (const Case& c : cases) {
    EnvPage env;
    ENV_READY(env);
    env.run(std::string("setTimeout(() => { throw ") + c.thrown + "; }, 0);");
    env.tickAt(1);
    ASSERT_EQ(env.lines().size(), 1u) << c.thrown;
    EXPECT_EQ(env.lines()[0], c.line) << c.thrown;
  }
}

// An unprintable throw is reported once and the tick goes on: the later
// timers and the frames still run, and the tick itself does not fail.
PAGE_TEST(Guard, UnprintableThrowDoesNotStopTheTick) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "globalThis.ran = [];"
      "setTimeout(() => { throw Object.create(null); }, 0);"
      "setTimeout(() => ran.push('timer'), 0);"
      "requestAnimationFrame(() => ran.push('frame'));");
  env.tickAt(1);
  EXPECT_EQ(env.run("ran.join()"), "timer,frame");
  EXPECT_EQ(env.lines(), (std::vector<std::string>{"error: (unprintable exception)"}));
}

// The guard keeps going even when the console itself has been replaced by
// one that throws.
PAGE_TEST(Guard, SurvivesABrokenConsole) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "globalThis.ran = 0; console.error = function () { throw new Error('broken'); };"
      "setTimeout(() => { throw new Error('first'); }, 0);"
      "setTimeout(() => { ran++; }, 0);");
  env.tickAt(1);
  EXPECT_EQ(env.run("ran"), "1");
  EXPECT_TRUE(env.linesStarting("tick: ").empty());
}
