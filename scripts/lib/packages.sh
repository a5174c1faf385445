# install_packages PACKAGE...: installs the Debian packages that are missing (apt-get; through sudo when
# not run as root). Sourced by the scripts beside this folder.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The packages that building the installer needs.
build_packages=(g++ cmake ninja-build pkg-config git libgtest-dev libcjson-dev libsqlite3-dev libcurl4-openssl-dev
                libssl-dev openssl libcpp-httplib-dev zlib1g-dev libzip-dev libglib2.0-dev libpango1.0-dev
                libcairo2-dev libfontconfig-dev fonts-open-sans libgtk-3-dev libwebkit2gtk-4.1-dev
                libayatana-appindicator3-dev libx11-dev libxext-dev libxtst-dev)
