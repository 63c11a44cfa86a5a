// The run-time library the game and its subsystems are written against: files by
// number (in text mode a carriage return is skipped on reading), formatted text, the
// printed notation, date and time, random numbers, directory listing, list helpers,
// pauses and the ways the program ends. Each facility that a test must control has
// a seam (clock, random numbers, sleeping, ending the program).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "value/value.h"

namespace crateroo::rt {

// ---- Files by number -------------------------------------------------------
// 0, 1 and 2 are standard input, output and error. Opened files get 3 and up.
// Modes: "r", "w", "a" (text) and "rb", "wb", "ab", "ub" (binary; "ub" reads and
// writes an existing file). In text mode a carriage return is skipped on reading,
// a Ctrl-Z (26) reads as the end of the file, and a line feed is written as 13 10.
// Names may use "\" or "/" as the folder separator.
int open(std::string_view name, std::string_view mode);  // file number, or -1
// False when some of what was written to the file since it was opened did not reach it
// (a full device, say); writes are cached, so this is where their failure shows.
bool close_file(int file_number);
// One byte 0..255, or -1 at the end of the file (and at every later read).
int read_byte(int file_number);
// Up to n bytes from the current position; fewer at the end of the file.
std::string read_bytes(int file_number, size_t n);
void write_to_file(int file_number, std::string_view bytes);
// Moves to an absolute position, or to the end of the file for -1. False on failure.
bool seek(int file_number, int64_t position);
int64_t where(int file_number);
// Writes what is cached of the file to the system. False when some of what was written to
// it since it was opened did not reach it.
bool flush_file(int file_number);
// Makes the file `length` bytes long; what was written past that, cached or not, is
// dropped. False when the system refuses.
bool cut_file(int file_number, int64_t length);
// Writes every buffered byte of every open file to the system.
void flush_all_files();
// Tests stand in for a device that fills up: once this many more bytes have reached files
// by number, every write to them fails, as on a full device; negative: no limit.
void set_write_room(int64_t bytes);

// The file system name for a game path: every "\" becomes "/", as the game builds its own
// names with either separator; a path marked by exact_path is given back as it was marked.
std::string native_path(std::string_view path);
// Marks a file system path so that native_path, and so every file operation here (and the
// database engine's, which opens through them), takes it as it is: a name the player chose
// may hold a "\", and it is a character of that name, not a folder separator. The mark is a
// byte no file system name holds, so a marked path that reached the system unread would
// name nothing rather than some other file.
std::string exact_path(std::string_view path);

// ---- Text -------------------------------------------------------------------
// printf-style formatting: %d %s %x %e %f %g %c %% with flags, width and precision.
// values is a list with one element per conversion, or one number that serves
// every conversion. %d of a number that is not whole writes it cut toward zero;
// %s of a text writes its bytes.
std::string sprintf(std::string_view format, const value& values);
// The printed notation: integers in decimal, other numbers as "%.10g", lists as
// "{" elements joined by "," "}", a text as its list of codes, nothing else.
std::string print_object(const value& v);
void print_object(int file_number, const value& v);

// ---- Date, time and random numbers ------------------------------------------
// {years since 1900, month 1..12, day, hour, minute, second, weekday 1..7 with
// 1 = Sunday, day of the year}, local time.
value current_date_time();
using date_time_source = std::function<std::array<int, 8>()>;
void set_date_time_source(date_time_source source);  // empty: the real clock

// A random whole number 1..n, each equally likely; seeded from the clock at first use.
int rand(int n);
void seed_rand(uint64_t seed);
using rand_source = std::function<int(int n)>;
void set_rand_source(rand_source source);  // empty: the built-in generator

// ---- Directory listing and lists --------------------------------------------
// Entries {name, attributes, size, year, month, day, hour, minute, second} of the
// files and folders matching a name or a pattern with "*" and "?" in its last part
// (names compare without regard to letter case), or the integer -1 when
// nothing matches. Attributes hold "d" for a folder.
value dir(std::string_view pattern);
value sort_list(const value& list);
value reverse_list(const value& list);
// 1-based position of the first element equal to x, 0 when there is none.
int find(const value& x, const value& list);
// 1-based position where sub first occurs as consecutive elements, 0 when it does not.
int match(const value& sub, const value& list);

// ---- Pauses and the end of the program ---------------------------------------
void sleep_one_second();
using sleep_hook = std::function<void()>;
void set_sleep_hook(sleep_hook hook);  // empty: really sleep

// Ends the process with the code, after flushing every open file. Static objects are
// not destroyed on this way out (nor on fatal_error's).
[[noreturn]] void end_program(int exit_code);
// The fatal run-time error: the message after "Fatal run-time error:" on standard
// error and in "crateroo.err" in the current directory, a wait for Enter when
// standard input is a terminal, then exit code 1.
[[noreturn]] void fatal_error(std::string_view message);

// Tests replace the ending of the program: the hook sees the exit code (and the
// fatal message, empty for end_program) and normally throws to unwind. When it
// returns, the process ends as usual.
using exit_hook = std::function<void(int exit_code, const std::string& fatal_message)>;
void set_exit_hook(exit_hook hook);  // empty: really end the process

// From this call on, an exit() from anywhere ends the process as end_program does: the
// open files flushed, the end steps, standard output flushed, then at once with exit()'s
// code. Exit handlers and static objects made before the call are not torn down, and
// handlers added after it run before it. So a library whose own teardown must not run
// (its threads may still talk to a server while static objects go) asks for this before
// it is first used and again after each step that may have made its static objects: once
// per such step, not per use, since every call adds the way out again.
void end_exit_as_end_program();

// What must be done before the process ends by end_program or fatal_error, as it is
// on the way out of main: a thread that still uses the libraries is stopped first. The
// steps run once each, the last added first, after the exit hook has returned.
// add_end_step returns the number that remove_end_step takes.
int add_end_step(std::function<void()> step);
void remove_end_step(int step);

}  // namespace crateroo::rt
