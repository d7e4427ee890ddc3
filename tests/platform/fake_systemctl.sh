#!/bin/sh
# Stand-in for systemctl in the tests (systemd does not run here): records
# every call in $FAKE_SYSTEMCTL_STATE/calls.log and keeps each unit's state in
# files there; reads the unit files from $TESSALY_SYSTEMD_UNIT_DIR.
state=${FAKE_SYSTEMCTL_STATE:?}
echo "$*" >>"$state/calls.log"
cmd=$1
shift
case "$cmd" in
  daemon-reload) exit 0 ;;
  is-system-running) cat "$state/system-state" 2>/dev/null || echo running; exit 0 ;;
  enable|disable|mask|unmask)
    unit=$1
    [ -f "$TESSALY_SYSTEMD_UNIT_DIR/$unit" ] || exit 1
    case "$cmd" in
      enable) touch "$state/$unit.enabled" ;;
      disable) rm -f "$state/$unit.enabled" ;;
      mask) touch "$state/$unit.masked" ;;
      unmask) rm -f "$state/$unit.masked" ;;
    esac
    exit 0 ;;
  start|stop)
    unit=$1
    [ -f "$TESSALY_SYSTEMD_UNIT_DIR/$unit" ] || exit 5
    [ "$cmd" = start ] && echo active >"$state/$unit.active" || echo inactive >"$state/$unit.active"
    exit 0 ;;
  kill) exit 0 ;;
  show)
    unit=$1
    file="$TESSALY_SYSTEMD_UNIT_DIR/$unit"
    if [ ! -f "$file" ]; then echo "LoadState=not-found"; echo "ActiveState=inactive"; exit 0; fi
    if [ -f "$state/$unit.masked" ]; then echo "LoadState=masked"; echo "UnitFileState=masked"
    elif [ -f "$state/$unit.enabled" ]; then echo "LoadState=loaded"; echo "UnitFileState=enabled"
    else echo "LoadState=loaded"; echo "UnitFileState=disabled"; fi
    echo "ActiveState=$(cat "$state/$unit.active" 2>/dev/null || echo inactive)"
    echo "MainPID=0"
    echo "StatusText="
    echo "Description=$(sed -n 's/^Description=//p' "$file")"
    echo "User=$(sed -n 's/^User=//p' "$file")"
    exit 0 ;;
esac
exit 1
