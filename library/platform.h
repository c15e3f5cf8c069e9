// The file operations whose form differs between systems. Paths are UTF-8
// everywhere in the device; the Windows forms convert them to UTF-16 only at
// the system calls (platform/windows/), the POSIX forms pass them through
// (library/files.cpp). cacheDir and mkdirs (files.h) have two forms too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Opens the file at a UTF-8 path with a C mode ("a", "rb", "wb"); null when
// it does not open. A path that is not valid UTF-8, or that holds a NUL
// (which would cut the name short and open another file), never opens.
std::FILE* openFileUtf8(const std::string& path, const char* mode);

// Opens the file rel (folders separated by '/') below the folder dir for
// binary reading, following no link (on Windows, no reparse point) on the
// way: not the file, not a folder between dir and the file. dir itself is
// followed. Null when it does not open or is not a plain file.
std::FILE* openCachedFile(const std::string& dir, const std::string& rel);

// A folder the updater writes in, opened for the length of a run: base +
// rel, where base (the user's own folder) is followed and must exist, and
// each folder of rel ('/' between them) is made when missing and opened
// without following a link (on Windows, refusing a reparse point). Files
// are made and renamed only relative to it, so a link put in the way
// anywhere below base cannot lead a write out of it (on Windows each folder
// is held open and cannot be renamed or removed meanwhile).
class WriteFolder {
public:
  WriteFolder() = default;
  ~WriteFolder();
  WriteFolder(const WriteFolder&) = delete;
  WriteFolder& operator=(const WriteFolder&) = delete;

  // False when base is missing, or a folder of rel cannot be made or is
  // not a plain folder (a link, a file).
  bool open(const std::string& base, const std::string& rel);
  bool isOpen() const;

  // Removes the temporary files FileAside left in this folder when its
  // process ended mid-write: plain files (no link, no folder) whose names
  // have exactly this system's temporaries' form, however fresh. Only with
  // the RunLock held: then no other run has a file aside here.
  void clearLeftovers() const;

private:
  friend class FileAside;
#ifdef _WIN32
  std::string path_;         // base + rel, ending in '/'
  std::vector<void*> held_;  // each folder of rel, held open
#else
  int fd_ = -1;
#endif
};

// A file written aside and then put in place whole: it is made under a
// unique temporary name in its folder (unique across processes too),
// filled, flushed to disk, and only then renamed over the
// name in one step. A reader, or the next start after a crash or a full
// disk, finds the old file or the new one, never a part. The temporary file
// is removed unless it was put in place (or, after a crash, by the next
// run: WriteFolder::clearLeftovers). The folder stays open while its files
// are.
class FileAside {
public:
  FileAside() = default;
  ~FileAside();
  FileAside(const FileAside&) = delete;
  FileAside& operator=(const FileAside&) = delete;

  // Makes the temporary file for name in dir; false when it cannot be made.
  bool open(const WriteFolder& dir, const std::string& name);
  // Appends bytes; false, then and ever after, once a write has failed.
  bool write(const char* data, size_t n);
  // Flushes the file to disk and closes it; false when anything failed.
  bool finish();
  // Whether the name's place can take a file: nothing there, or a file or
  // a link, which the rename replaces (never a folder). On Windows only
  // nothing or a plain file that is not read-only: a rename over anything
  // else (a device such as nul.js, a read-only file, a link) may fail.
  bool placeIsFree() const;
  // Renames the finished file over the name; false when it could not.
  bool commit();
  // Closes and removes the temporary file, if there still is one.
  void discard();

private:
  const WriteFolder* dir_ = nullptr;
  std::FILE* file_ = nullptr;
  std::string temp_;  // the temporary file's name in dir_, until it is put in place or removed
  std::string name_;  // the name it is put in place as
  bool ok_ = false;   // made, and every write so far succeeded
};

// One updater run at a time across every process that shares the cache
// folder (two hosts running the device): an exclusive lock on a file
// there, taken without waiting and held until this object goes, so on
// every way out of the run. It is the system's lock (flock on POSIX,
// LockFileEx on Windows), which goes with the process that holds it however
// that process ends: a run that crashed never keeps the next one out. Only
// runs take it; readers of the cache never wait for it.
class RunLock {
public:
  enum Outcome {
    kTaken,   // this run is the only one until the object goes
    kBusy,    // another run holds the lock
    kNoFile,  // the lock file could not be opened or made as a plain file, or not locked
  };

  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Opens the file name in the folder dir, making it when missing, and
  // takes the lock. dir is followed; the file never is: a link there (to a
  // file or to nothing), a folder or anything but a plain file gives
  // kNoFile, and nothing is made or opened where a link points.
  Outcome take(const std::string& dir, const std::string& name);

private:
#ifdef _WIN32
  void* handle_ = nullptr;  // the lock file's HANDLE while the lock is held
#else
  int fd_ = -1;  // the lock file while the lock is held
#endif
};

// Writes data as dir + name, whole or not at all, through a FileAside in
// the folder dir (which must exist). False when it could not.
bool writeFileWhole(const std::string& dir, const std::string& name, const std::string& data);

#ifdef _WIN32
// UTF-8 to UTF-16 for the wide-character system calls; empty when the text
// is not valid UTF-8 (it is never patched up into another name).
std::wstring widenUtf8(const std::string& text);
#endif
