#include "sheetfile/sheet_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "sheetfile/sheet_format.h"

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

// The program folder, the platform's separator, then the name exactly as typed.
QString sheet_path(const QString& folder, const QString& name) {
  return folder + QDir::separator() + name;
}

// An ordinary file: it exists and is neither a folder nor hidden (on Linux, a name
// starting with "."). Anything else counts as absent.
bool ordinary_file_exists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile() && !info.isHidden();
}

// Any file that a save would replace, hidden ones included: a hidden file counts as absent
// for loading, but replacing it unasked would lose it.
bool file_to_replace_exists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile();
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
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    dialogs.message(failure_text(kSaveFailed, file.errorString()));
    return false;
  }
  if (file.write(composed.bytes) != composed.bytes.size() || !file.commit()) {
    const QString description = file.errorString();
    file.cancelWriting();
    dialogs.message(failure_text(kSaveFailed, description));
    return false;
  }
  dialogs.message(kSaved);
  return true;
}

}  // namespace

bool file_load(Sheet& sheet, PlayerState& state, Dialogs& dialogs, const QString& folder) {
  const std::optional<QString> answer = ask_name(state, dialogs, kLoadPrompt);
  if (!answer) {
    dialogs.message(kLoadCancelled);
    return false;
  }
  const QString path = sheet_path(folder, *answer);
  if (answer->isEmpty() || !ordinary_file_exists(path)) {
    dialogs.message(kBadName);
    return false;
  }
  QByteArray bytes;
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      dialogs.message(failure_text(kLoadFailed, file.errorString()));
      return false;
    }
    // Lines after the last value are never read.
    for (int k = 0; k < sheetfile::kLines && !file.atEnd(); ++k) {
      const QByteArray line = file.readLine();
      if (line.isEmpty() && file.error() != QFileDevice::NoError) {
        dialogs.message(failure_text(kLoadFailed, file.errorString()));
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
  if (file_to_replace_exists(path) && !dialogs.question(kOverwrite)) {
    dialogs.message(kSaveCancelled);
    return false;
  }
  return write_sheet_file(sheet, dialogs, path);
}
