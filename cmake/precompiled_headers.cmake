# Precompiled headers. Most sources of the project begin with the same Qt,
# QCoro and platform headers; a target with a precompiled header parses them
# once (into a .gch) instead of once per source file. Targets built with the
# same flags share one: corvane_reuse_pch(tst_x corvane_test_support) compiles
# no header set of its own.
#
# Every header of a set is included first into every source of the target, so
# a set holds only headers that are stable and that most of its sources include
# anyway: a change to one rebuilds the whole target.

# Qt Core, QCoro and the standard library: every library of the project.
set(CORVANE_PCH_CORE
  <QObject> <QString> <QStringList> <QVariant> <QVariantMap> <QList> <QHash> <QDateTime> <QPointer>
  <QCoro/QCoroTask>
  <algorithm> <functional> <memory> <optional> <vector>)

# The platform's contract headers, which the app, its tests and the server build on.
set(CORVANE_PCH_PLATFORM
  ${PROJECT_SOURCE_DIR}/src/platform/error.h
  ${PROJECT_SOURCE_DIR}/src/platform/store/value.h
  ${PROJECT_SOURCE_DIR}/src/platform/store/document_store.h)

# The app: controllers registered with QML, list models.
set(CORVANE_PCH_APP
  ${CORVANE_PCH_CORE} ${CORVANE_PCH_PLATFORM}
  ${PROJECT_SOURCE_DIR}/src/platform/registry/platform.h
  <QAbstractListModel> <QColor> <QDate> <QQmlEngine> <QQmlParserStatus> <QTimer> <QUrl>
  <QtQml/qqmlregistration.h>)

# The tests: QtTest and the fixtures most of them start from.
set(CORVANE_PCH_TESTS
  ${CORVANE_PCH_CORE} ${CORVANE_PCH_PLATFORM}
  ${PROJECT_SOURCE_DIR}/src/platform/registry/platform.h
  <QSignalSpy> <QStandardPaths> <QTemporaryDir> <QTest>
  ${PROJECT_SOURCE_DIR}/tests/support/test_support.h)

# `target` gets a precompiled header of these headers.
function(corvane_pch target)
  if(CORVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# `target` uses the precompiled header of `from`, which has the same flags.
function(corvane_reuse_pch target from)
  if(CORVANE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
