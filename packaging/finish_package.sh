#!/usr/bin/env bash
# Sets in a package made by wixl what wixl cannot write (msibuild, msitools):
#   finish_package.sh MSI FILE_VERSION OTHER_SYSKIND
# - the File table's version of talvmon.exe (the Installer's rules for a
#   versioned file), without its MsiFileHash row (hashes are for unversioned
#   files only);
# - the roll-back actions' types: wixl writes Execute="rollback" as an
#   immediate action (2130); a roll-back action is in-script (1024) and
#   roll-back (256) besides: 18 exe from the File table + 64 ignore exit
#   code + 2048 not impersonated + 1280 = 3410;
# - the two actions that run a program of the system folder (type 34, with
#   1024 deferred and 2048 not impersonated; 64 for an exit code ignored),
#   which wixl cannot write at all.
set -euo pipefail
msi=${1:?usage: $0 MSI FILE_VERSION OTHER_SYSKIND}
version=${2:?}
other=${3:?}
libid='{6A1C7E51-3B94-4D0F-9E21-5C8A7D3F0B16}'
msibuild "$msi" \
  -q "UPDATE File SET Version='$version' WHERE File='TalvmonExe'" \
  -q "DELETE FROM MsiFileHash WHERE File_='TalvmonExe'" \
  -q "UPDATE CustomAction SET Type=3410 WHERE Action='UnregisterOnRollback' OR Action='RegisterOnRollback' OR Action='RestoreEarlierOnRollback'" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('StartGuard', 3106, 'SystemFolder', '\"[SystemFolder]sc.exe\" start TALVMON')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('ForgetOtherBuildTypeLib', 3170, 'SystemFolder', '\"[SystemFolder]reg.exe\" delete \"HKCR\\TypeLib\\$libid\\1.0\\409\\$other\" /f')"
