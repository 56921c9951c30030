
export default class QuorvelWindowsExtension extends Extension {
    enable() {
        this._service = new WindowsService();
    }

    disable() {
        this._service?.destroy();
        this._service = null;
    }
}
