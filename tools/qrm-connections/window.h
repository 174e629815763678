// The Connections window: every connection of the registry with its protocol, group or published
// application and whether a session of it runs, kept current while the registry changes, and the
// buttons and keys that run the registered command lines.
#pragma once

#include <sys/types.h>

#include <QMainWindow>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/qrm-connections/connections.h"

class QAction;
class QLabel;
class QLineEdit;
class QTimer;
class QTreeWidget;

namespace qrm::connections {

class ConnectionsWindow : public QMainWindow {
    Q_OBJECT
public:
    // programDir: where Quorvane and Pellamar are installed (beside this program).
    explicit ConnectionsWindow(std::string programDir, QWidget* parent = nullptr);
    ~ConnectionsWindow() override;

    // Asked before a delete runs; the default asks the user in a message box.
    std::function<bool(const QString& name)> confirmDelete;

    // Reads the registry again and redraws the list, keeping the selection.
    void Refresh();
    // Runs an action on the selected connection (or without one, for New and Servers); FALSE
    // when it was refused or could not start. The status line says which.
    bool Run(Action action);
    // Shows a line in the status bar (and keeps it there until the next one).
    void Say(const QString& text);

    QTreeWidget* list() const { return m_list; }
    // The line in the list's place while there are no connections.
    QLabel* emptyHint() const { return m_emptyHint; }
    // Narrows the list to the names that hold its text (without regard to case).
    QLineEdit* filter() const { return m_filter; }
    QString statusText() const;
    const std::vector<Connection>& connections() const { return m_connections; }

private:
    void Poll();
    void UpdateActions();
    void ApplyFilter();
    const Connection* Selected() const;
    QString StateText(const Connection& c) const;

    std::string m_programDir;
    std::vector<Connection> m_connections;
    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_emptyHint = nullptr;
    QLineEdit* m_filter = nullptr;
    QTimer* m_poll = nullptr;
    std::map<Action, QAction*> m_actions;
    // The registry file's and its log's size and change time at the last read.
    std::string m_signature;
    struct Child {
        Action action;
        std::string name, program;
    };
    std::map<pid_t, Child> m_children;
};

} // namespace qrm::connections
