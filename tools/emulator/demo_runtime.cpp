#include "demo_runtime.h"

namespace {

// Every element the installer reads, in the order it reads them. The package addresses follow the
// product configuration's: main package on the first two CDN addresses, the codec pack on the next two,
// the companion on the last two.
constexpr std::string_view kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<vlrp>
	<downloader>
		<runtime>
			<name>Velmora Lumio</name>
			<version>5.2.0</version>
			<process_name>lumio</process_name>
			<install_url>{config_url}/lumio/thanks.html</install_url>
			<download_url_x64>{cdn_url:1}/packages/lumio/VelmoraLumio_10734_x64.run</download_url_x64>
			<download_url>{cdn_url:0}/packages/lumio/VelmoraLumio_10734_x86.run</download_url>
			<download_url_with_framework></download_url_with_framework>
			<download_url_net></download_url_net>
			<download_url_net_with_framework></download_url_net_with_framework>
			<banner_url>{banner_url}</banner_url>
			<oiap_url>{config_url}/legal/license.html</oiap_url>
			<user_agreement_url>{config_url}/legal/eula.html</user_agreement_url>
			<privacy_agreement_url>{config_url}/legal/privacy.html</privacy_agreement_url>
			<md5>{md5:packages/lumio/VelmoraLumio_10734_x86.run}</md5>
			<history_md5_32></history_md5_32>
			<md5_64>{md5:packages/lumio/VelmoraLumio_10734_x64.run}</md5_64>
			<history_md5_64></history_md5_64>
			<filesize>{size:packages/lumio/VelmoraLumio_10734_x86.run}</filesize>
			<netfx_minver></netfx_minver>
			<netfxlite_url></netfxlite_url>
			<languages>Italiano,English,Deutsch,Français,Español,Português</languages>
			<Url_Jump>{config_url}/lumio/welcome.html?from=installer&amp;step=1</Url_Jump>
			<install_error_url>{config_url}/lumio/install-error.html</install_error_url>
			<custom_install_path></custom_install_path>
			<is_allow_install_admin_path>1</is_allow_install_admin_path>
			<not_support_win32>0</not_support_win32>
		</runtime>
		<bind>
			<item>
				<ProductID>10756</ProductID>
				<ProductName>Velmora Codec Pack</ProductName>
				<ProductExe>velmora-codecs</ProductExe>
				<Url_Down>{cdn_url:2}/packages/codecs/VelmoraCodecPack_10756_x86.run</Url_Down>
				<Url_Downx64>{cdn_url:3}/packages/codecs/VelmoraCodecPack_10756_x64.run</Url_Downx64>
				<md5>{md5:packages/codecs/VelmoraCodecPack_10756_x86.run}</md5>
				<history_md5_32></history_md5_32>
				<md5_64>{md5:packages/codecs/VelmoraCodecPack_10756_x64.run}</md5_64>
				<history_md5_64></history_md5_64>
				<filesize>{size:packages/codecs/VelmoraCodecPack_10756_x86.run}</filesize>
				<ForceInstall>true</ForceInstall>
				<ProductArg></ProductArg>
				<ProductInstallArg></ProductInstallArg>
				<ProductInsCmple></ProductInsCmple>
				<ForkInstall>0</ForkInstall>
			</item>
			<item>
				<ProductID>10819</ProductID>
				<ProductName>Velmora Orbisto</ProductName>
				<ProductExe>orbisto</ProductExe>
				<Url_Down>{cdn_url:4}/packages/orbisto/VelmoraOrbisto_10819_x86.run</Url_Down>
				<Url_Downx64>{cdn_url:5}/packages/orbisto/VelmoraOrbisto_10819_x64.run</Url_Downx64>
				<md5>{md5:packages/orbisto/VelmoraOrbisto_10819_x86.run}</md5>
				<history_md5_32></history_md5_32>
				<md5_64>{md5:packages/orbisto/VelmoraOrbisto_10819_x64.run}</md5_64>
				<history_md5_64></history_md5_64>
				<filesize>{size:packages/orbisto/VelmoraOrbisto_10819_x86.run}</filesize>
				<ForceInstall>false</ForceInstall>
				<ProductArg>--tray</ProductArg>
				<ProductInstallArg></ProductInstallArg>
				<ProductInsCmple></ProductInsCmple>
				<ForkInstall>1</ForkInstall>
			</item>
		</bind>
	</downloader>
</vlrp>
)";

}  // namespace

std::string_view DemoRuntimeDocument() {
    return kDocument;
}
