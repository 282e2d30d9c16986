// The three command buffers and their executor.
//
// A buffer holds text between start and end. Both start at the middle of
// the array, so prepending (aliases, exec, if) is as cheap as appending;
// when one side runs out of room the text is recentred, and when the whole
// text cannot fit the new text is dropped and the old text left intact.
//
// The executor cuts the text into commands at newlines and at semicolons
// that are outside quotes and outside a // comment, and runs them one at a
// time, so anything a command inserts in front runs next. The server buffer
// never runs a command that has not been terminated yet: stufftext may
// arrive split across messages.
//
// Runaway guard: a command taken from text that was already there (or
// appended since) is top-level; what it and the commands it set off insert
// in front lies between the buffer's start and a mark that the executor
// keeps as a distance from the end. When the expansions run away, exactly
// that text is dropped, so the lines queued after it (a `quit` typed with
// the runaway alias) still run.
#include <cstring>
#include <initializer_list>

#include "core/cmd.h"
#include "core/common.h"

namespace {

constexpr int MAIN_SIZE = 65536;
constexpr int SERVER_SIZE = 8192;
constexpr int TRIGGER_SIZE = 2048;

char main_text[MAIN_SIZE];
char server_text[SERVER_SIZE];
char trigger_text[TRIGGER_SIZE];

void Cbuf_Empty(cbuf_t* buf) { buf->start = buf->end = buf->maxsize / 2; }

}  // namespace

// Constant-initialised, so the buffers are valid (and empty) from the
// start; Cbuf_Init empties them again, dropping anything queued before it.
cbuf_t cbuf_main{main_text, MAIN_SIZE, MAIN_SIZE / 2, MAIN_SIZE / 2, false};
cbuf_t cbuf_server{server_text, SERVER_SIZE, SERVER_SIZE / 2, SERVER_SIZE / 2, false};
cbuf_t cbuf_trigger{trigger_text, TRIGGER_SIZE, TRIGGER_SIZE / 2, TRIGGER_SIZE / 2, false};
cbuf_t* cbuf_current = nullptr;

void Cbuf_Init() {
  for (cbuf_t* buf : {&cbuf_main, &cbuf_server, &cbuf_trigger}) {
    Cbuf_Empty(buf);
    buf->wait = false;
  }
  cbuf_current = nullptr;
}

void Cbuf_AddText(const char* text) { Cbuf_AddText(&cbuf_main, text); }
void Cbuf_InsertText(const char* text) { Cbuf_InsertText(&cbuf_main, text); }

void Cbuf_AddText(cbuf_t* buf, const char* text) {
  if (!text) return;
  const size_t len = std::strlen(text);
  const size_t present = static_cast<size_t>(buf->end - buf->start);
  const size_t maxsize = static_cast<size_t>(buf->maxsize);
  if (len <= maxsize - static_cast<size_t>(buf->end)) {
    std::memcpy(buf->text + buf->end, text, len);
    buf->end += static_cast<int>(len);
    buf->appended += static_cast<unsigned>(len);
    return;
  }
  if (present + len > maxsize) {
    Com_Print("Cbuf_AddText: overflow\n");
    return;
  }
  const int start = static_cast<int>((maxsize - present - len) / 2);
  std::memmove(buf->text + start, buf->text + buf->start, present);
  std::memcpy(buf->text + start + present, text, len);
  buf->start = start;
  buf->end = start + static_cast<int>(present + len);
  buf->appended += static_cast<unsigned>(len);
}

void Cbuf_InsertText(cbuf_t* buf, const char* text) {
  if (!text) return;
  const size_t len = std::strlen(text);
  const size_t present = static_cast<size_t>(buf->end - buf->start);
  const size_t maxsize = static_cast<size_t>(buf->maxsize);
  if (len <= static_cast<size_t>(buf->start)) {
    buf->start -= static_cast<int>(len);
    std::memcpy(buf->text + buf->start, text, len);
    return;
  }
  if (present + len > maxsize) {
    Com_Print("Cbuf_InsertText: overflow\n");
    return;
  }
  const int start = static_cast<int>((maxsize - present - len) / 2);
  std::memmove(buf->text + start + len, buf->text + buf->start, present);
  std::memcpy(buf->text + start, text, len);
  buf->start = start;
  buf->end = start + static_cast<int>(present + len);
}

void Cbuf_InsertExpansion(cbuf_t* buf, const char* text) {
  if (buf == cbuf_current) {
    ++buf->expansions;
    // Text that cannot fit beside what the expansion has queued already is
    // the runaway's own: the guard drops it with the rest, and says so once.
    if (static_cast<size_t>(buf->end - buf->start) + std::strlen(text) > static_cast<size_t>(buf->maxsize)) {
      buf->runaway = true;
      return;
    }
  }
  Cbuf_InsertText(buf, text);
}

void Cbuf_Execute() { Cbuf_ExecuteEx(&cbuf_main); }

void Cbuf_ExecuteEx(cbuf_t* buf) {
  // A trigger may run while the main buffer is executing; restoring the
  // outer buffer keeps `wait` and the buffer rules right for the rest of it.
  // The guard also restores it when a command unwinds through Host_Error,
  // so later direct commands are not taken for this buffer's.
  struct current_guard_t {
    cbuf_t* const outer = cbuf_current;
    ~current_guard_t() { cbuf_current = outer; }
  } guard;
  cbuf_current = buf;
  buf->expansions = 0;
  buf->runaway = false;
  int commands = 0;
  char line[MAX_CMD_LINE];

  // The mark: `rest` bytes before the end when the last top-level command
  // was taken, plus everything appended since. At first all text is the
  // buffer's own.
  int rest = buf->end - buf->start;
  unsigned appended = buf->appended;
  auto mark = [&] { return buf->end - rest - static_cast<int>(buf->appended - appended); };
  auto drop_runaway_text = [&] {
    if (mark() > buf->start) buf->start = mark() < buf->end ? mark() : buf->end;
    if (buf->start >= buf->end) Cbuf_Empty(buf);
  };

  while (buf->start < buf->end) {
    const char* text = buf->text + buf->start;
    const int size = buf->end - buf->start;
    bool quoted = false, comment = false;
    int i = 0;
    for (; i < size; ++i) {
      const char c = text[i];
      if (c == '"') quoted = !quoted;
      if (!quoted && c == '/' && i + 1 < size && text[i + 1] == '/') comment = true;
      if (!quoted && !comment && c == ';') break;
      if (c == '\n') break;
    }
    if (i == size && buf == &cbuf_server) break;  // not fully received yet
    const bool top_level = buf->start >= mark();

    int n = 0;
    for (int k = 0; k < i && n < MAX_CMD_LINE - 1; ++k)
      if (text[k] != '\r') line[n++] = text[k];
    line[n] = 0;

    buf->start += i < size ? i + 1 : i;
    if (buf->start >= buf->end) Cbuf_Empty(buf);
    if (top_level) {
      rest = buf->end - buf->start;
      appended = buf->appended;
    }

    if (++commands > CBUF_MAX_COMMANDS) {
      Com_Print("Cbuf_Execute: more than %i commands in one go, stopped; dropped the text they queued\n",
                CBUF_MAX_COMMANDS);
      drop_runaway_text();
      break;
    }

    Cmd_ExecuteString(line);

    if (buf->runaway || buf->expansions > CBUF_MAX_EXPANSIONS) {
      Com_Print("Cbuf_Execute: runaway alias (more than %i expansions in one go, or more text than the buffer "
                "holds) stopped; dropped the text it queued\n",
                CBUF_MAX_EXPANSIONS);
      drop_runaway_text();
      buf->expansions = 0;
      buf->runaway = false;
    }

    if (buf->wait) {
      buf->wait = false;
      break;
    }
  }
}
