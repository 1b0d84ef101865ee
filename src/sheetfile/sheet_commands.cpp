#include "sheetfile/sheet_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "sheetfile/sheet_format.h"
#include "sheetfile/whole_write.h"

namespace {

const QString kPromptTitle = QStringLiteral("ファイル名入力");
const QString kLoadPrompt = QStringLiteral("読み込むファイル名を入力してください");
const QString kSavePrompt = QStringLiteral("保存するファイル名を入力してください");
const QString kLoadCancelled = QStringLiteral("読み込みはキャンセルされました");
const QString kSaveCancelled = QStringLiteral("書き込みはキャンセルされました");
const QString kBadName = QStringLiteral("正しいファイル名を指定してください");
const QString kLoaded = QStringLiteral("正常に読み込みを終了しました");
const QString kSaved = QStringLiteral("正常に書き込みを終了しました");
const QString kOverwrite =
    QStringLiteral("同じファイル名が存在します\r\n上書きしても宜しいですか？");
const QString kLoadFailed = QStringLiteral("ファイルオープン、ロードに失敗しました");
const QString kSaveFailed = QStringLiteral("ファイルオープン、セーブに失敗しました");

QString failure_text(const QString& head, const QString& description) {
  return head + QStringLiteral("\r\n「") + description + QStringLiteral("」");
}

// The failures that get a text of their own, with the C library's English text for each,
// which Qt uses for some of them whatever the locale.
struct ShortText {
  std::errc code;
  const char* english;
  const char16_t* japanese;
};
constexpr ShortText kShortTexts[] = {
    {std::errc::no_such_file_or_directory, "No such file or directory", u"ファイルまたはフォルダが見つかりません"},
    {std::errc::is_a_directory, "Is a directory", u"同じ名前のフォルダがあります"},
    {std::errc::permission_denied, "Permission denied", u"アクセス権がありません"},
    {std::errc::filename_too_long, "File name too long", u"ファイル名が長すぎます"},
    {std::errc::no_space_on_device, "No space left on device", u"ディスクがいっぱいです"},
    {std::errc::read_only_file_system, "Read-only file system", u"読み取り専用のため書き込めません"},
};

QString platform_text(const std::error_code& error) { return QString::fromLocal8Bit(error.message()); }

QString describe(const std::error_code& error) {
  for (const ShortText& t : kShortTexts)
    if (error == t.code) return QString::fromUtf16(t.japanese);
  return platform_text(error);
}

// The program folder, the platform's separator, then the name exactly as typed.
QString sheet_path(const QString& folder, const QString& name) {
  return folder + QDir::separator() + name;
}

// The existence test. A path that leads nowhere is absent; a name the file system rejects
// (too long, a link that loops) makes the test itself fail, with that description.
struct FileTest {
  bool exists = false;
  QString failure;  // empty unless the test failed
};

// An ordinary file: it exists and is neither a folder nor hidden (on Linux, a name starting
// with "."). Anything else counts as absent. A save asks before replacing any file, hidden
// ones included: a hidden file counts as absent for loading, but replacing it unasked
// would lose it.
FileTest test_file(const QString& path, bool hidden_counts) {
  const QFileInfo info(path);
  if (info.exists()) return {info.isFile() && (hidden_counts || !info.isHidden()), {}};
  std::error_code error;
  const auto status = std::filesystem::status(info.filesystemFilePath(), error);
  if (error && status.type() != std::filesystem::file_type::not_found)
    return {false, describe(error)};
  return {};
}

// The prompt's answer goes into p_str_file_name, a cancel as the empty name.
std::optional<QString> ask_name(PlayerState& state, Dialogs& dialogs, const QString& text) {
  std::optional<QString> answer = dialogs.prompt(text, kPromptTitle, state.p_str_file_name);
  state.p_str_file_name = answer.value_or(QString());
  return answer;
}

// The old file is replaced only once every byte is written and flushed: a failure at any
// point leaves it as it was.
bool write_sheet_file(const Sheet& sheet, Dialogs& dialogs, const QString& path) {
  const sheetfile::Composed composed = sheetfile::compose(sheetfile::sheet_values(sheet));
  if (!composed.error.isEmpty()) {
    dialogs.message(failure_text(kSaveFailed, composed.error));
    return false;
  }
  if (QFileInfo(path).isDir()) {
    // Qt words a folder in its own way ("Filename refers to a directory").
    dialogs.message(failure_text(kSaveFailed, describe(std::make_error_code(std::errc::is_a_directory))));
    return false;
  }
  if (const QString failure = sheetfile::write_whole_file(path, composed.bytes); !failure.isEmpty()) {
    dialogs.message(failure_text(kSaveFailed, failure_description(failure)));
    return false;
  }
  dialogs.message(kSaved);
  return true;
}

}  // namespace

QString failure_description(const QString& platform) {
  // Qt reports a failure by the platform's text, so the text is what is matched.
  // (On Windows it is the system's message for its own error code; a branch of its own
  // would match those.)
  for (const ShortText& t : kShortTexts) {
    if (platform == platform_text(std::make_error_code(t.code)) || platform == QLatin1String(t.english))
      return QString::fromUtf16(t.japanese);
  }
  return platform;
}

bool file_load(Sheet& sheet, PlayerState& state, Dialogs& dialogs, const QString& folder) {
  const std::optional<QString> answer = ask_name(state, dialogs, kLoadPrompt);
  if (!answer) {
    dialogs.message(kLoadCancelled);
    return false;
  }
  const QString path = sheet_path(folder, *answer);
  if (answer->isEmpty()) {
    dialogs.message(kBadName);
    return false;
  }
  const FileTest test = test_file(path, false);
  if (!test.failure.isEmpty()) {
    dialogs.message(failure_text(kLoadFailed, test.failure));
    return false;
  }
  if (!test.exists) {
    dialogs.message(kBadName);
    return false;
  }
  QByteArray bytes;
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      dialogs.message(failure_text(kLoadFailed, failure_description(file.errorString())));
      return false;
    }
    // Lines after the last value are never read.
    for (int k = 0; k < sheetfile::kLines && !file.atEnd(); ++k) {
      const QByteArray line = file.readLine();
      if (line.isEmpty() && file.error() != QFileDevice::NoError) {
        dialogs.message(failure_text(kLoadFailed, failure_description(file.errorString())));
        return false;
      }
      bytes += line;
    }
  }
  const QString error = sheetfile::load(sheet, bytes);
  if (!error.isEmpty()) {
    dialogs.message(failure_text(kLoadFailed, error));
    return false;
  }
  dialogs.message(kLoaded);
  return true;
}

bool file_save(const Sheet& sheet, PlayerState& state, Dialogs& dialogs, const QString& folder,
               bool overwrite) {
  if (overwrite) {
    if (state.p_str_file_name.isEmpty()) {
      dialogs.message(kBadName);
      return false;
    }
    return write_sheet_file(sheet, dialogs, sheet_path(folder, state.p_str_file_name));
  }
  const std::optional<QString> answer = ask_name(state, dialogs, kSavePrompt);
  if (!answer) {
    dialogs.message(kSaveCancelled);
    return false;
  }
  if (answer->isEmpty()) {
    dialogs.message(kBadName);
    return false;
  }
  const QString path = sheet_path(folder, *answer);
  const FileTest test = test_file(path, true);
  if (!test.failure.isEmpty()) {
    dialogs.message(failure_text(kSaveFailed, test.failure));
    return false;
  }
  if (test.exists && !dialogs.question(kOverwrite)) {
    dialogs.message(kSaveCancelled);
    return false;
  }
  return write_sheet_file(sheet, dialogs, path);
}
